// stbupgrade dump OUT: the whole flash into a file. The session writes a
// temporary file beside OUT and renames it, so a failed dump leaves no file
// and an existing OUT untouched.
#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "cli/commands.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "session/context.h"

namespace {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  std::uint64_t size;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

int run_dump(const DumpOptions& options) {
  Console console(stdout, stream_is_terminal(stdout));
  SessionDriver driver(console);
  driver.Open(options.line);
  const RunResult connect = driver.Connect(kModeDump);
  if (connect.outcome != RunOutcome::Succeeded) return report_unsuccessful_run("Connect", connect);
  std::printf("Protocol version: %s\n", protocol_version_text(driver.protocol_version()).c_str());
  std::printf("Flash size: %s\n", format_bytes(driver.chunks().flash_size).c_str());

  // A finished dump is renamed into place, so OUT then is another file.
  const std::optional<FileIdentity> before = identity_of(options.out);

  reset_selections();
  // The dump sequence writes the whole flash when slot 1 holds a path.
  get_context()->selections[1].path = options.out;
  const RunResult work = driver.RunWork();
  if (work.outcome != RunOutcome::Succeeded) return report_unsuccessful_run("Dump", work);

  // The session counts a dump that announced no bytes as done, without a file.
  const std::optional<FileIdentity> after = identity_of(options.out);
  if (!after || after == before) {
    std::fprintf(stderr, "Dump Error: the box sent no data; no file was written.\n");
    return kExitFailure;
  }
  std::printf("Dump Success! %s written to %s\n", format_bytes(after->size).c_str(), options.out.c_str());
  return kExitOk;
}
