#pragma once
// Where a dump is written, by one set of rules for the command line and the
// wizard:
// - "-" is standard output (refused when that is a terminal);
// - a symbolic link is followed, and the file it leads to is the target (a
//   link of another user in a shared sticky folder is not followed);
// - a regular file is written beside the target and renamed over it once
//   complete, keeping the replaced file's permissions (and owner where the
//   system allows): a failed or cancelled dump leaves no trace;
// - a file the caller could not write is refused, never replaced;
// - a character device or a FIFO is written directly, with nothing renamed;
//   a FIFO must have a reader when the output opens;
// - a folder, a disk, a socket, a missing folder or an empty name is refused.
// The check runs before the port is opened, so a bad target costs nothing
// but a message.
#include <cstddef>
#include <cstdint>
#include <string>

enum class DumpTargetKind { kStandardOutput, kNewFile, kReplaceFile, kDevice };

struct DumpTarget {
  DumpTargetKind kind = DumpTargetKind::kNewFile;
  std::string path;     // the file written, links followed; empty for standard output
  std::string problem;  // why no dump can go there; empty when one can

  bool ok() const { return problem.empty(); }
};

// Decides where a dump named `name` would go, touching nothing.
DumpTarget check_dump_target(const std::string& name);

class DumpOutput {
 public:
  DumpOutput() = default;
  // An output that was not committed leaves no file behind.
  ~DumpOutput();
  DumpOutput(const DumpOutput&) = delete;
  DumpOutput& operator=(const DumpOutput&) = delete;

  // Checks the target and gets it ready: the temporary file beside a
  // regular file is created, a device or FIFO opened. False with problem().
  bool Open(const std::string& name);
  bool is_open() const { return fd_ >= 0; }
  const DumpTarget& target() const { return target_; }
  const std::string& problem() const { return problem_; }

  // A regular file's bytes reach its name only at Commit.
  bool Write(const std::uint8_t* bytes, std::size_t size);
  bool Commit();
  std::uint64_t written() const { return written_; }

 private:
  bool OpenTemporary();
  bool OpenDevice();
  bool OpenStandardOutput();
  bool Fail(const std::string& problem);
  void Release();

  DumpTarget target_;
  std::string problem_;
  std::string temporary_;  // set while the temporary file exists
  int fd_ = -1;
  bool owns_fd_ = false;
  std::uint64_t written_ = 0;
};
