// stbupgrade demo: the main job end to end against a virtual box. A generated
// flash in the box, a generated newer firmware for it, the whole upgrade, then
// a dump compared byte for byte with the flash the upgrade must leave.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/box_setup.h"
#include "cli/box_steps.h"
#include "cli/commands.h"
#include "cli/demo_box.h"
#include "cli/session_driver.h"
#include "cli/temp_dir.h"
#include "cli/text_format.h"
#include "emulator/demo_firmware.h"
#include "emulator/firmware_builder.h"
#include "session/session.h"

namespace {

// Runs one SessionDriver against one DemoBox in a fixed order: connect, file check, upgrade,
// connect again in dump mode, dump, close, compare. The plan from the file check is carried
// through to the end, where it yields the expected flash, the place of a mismatch and the chunk
// counts. Each step that fails ends the run through verdict_failed, which prints the reason and
// hands back the exit code. The two version strings name the files and label the messages as well
// as going into the generated images.
constexpr char kOldMainVersion[] = "1.0.0";
constexpr char kNewMainVersion[] = "1.1.0";

struct DemoFailure {
  int exit_code = kExitFailure;
  std::string reason;
};

// Returns the code it was given, so that a caller can print the verdict and leave run_demo in one
// return statement.
int verdict_failed(const DemoFailure& failure) {
  std::printf("DEMO FAILED: %s\n", failure.reason.c_str());
  return failure.exit_code;
}

// A cancelled step keeps its own exit code and drops the result text: step "dump" gives "dump
// cancelled". Other outcomes carry the session's text along.
DemoFailure from_run(const char* step, const RunResult& result) {
  if (result.outcome == RunOutcome::Cancelled) return {kExitCancelled, std::string(step) + " cancelled"};
  return {kExitFailure, std::string(step) + " failed: " + result.result_text};
}

// Where in the box's chunk layout a flash offset lies, for a readable mismatch report.
std::string place_of(std::size_t offset, const std::vector<PlannedChunk>& plan) {
  for (const PlannedChunk& chunk : plan) {
    // Half-open range: a chunk at 0x10000 with span 0x8000 holds 0x17FFF but not 0x18000, which
    // belongs to whatever follows. The offset is widened before the addition, so the sum is formed
    // as a size_t.
    if (offset >= chunk.flash_offset && offset < std::size_t{chunk.flash_offset} + chunk.span) {
      return "in chunk " + std::to_string(chunk.index) + " (" + printable_text(chunk_text(chunk.info.name)) + ")";
    }
  }
  return "behind the chunk chain";
}

// What `demo --keep DIR` keeps, and the commands that reuse it, said last
// whatever the demo's verdict: the files stay either way.
class KeptFiles {
 public:
  // Only composes the two paths; nothing touches the disk until Write. The options are held by
  // reference and are read again in the destructor, so they must outlive this object.
  KeptFiles(const DemoOptions& options, const std::string& dir)
      : options_(options),
        firmware_(in_folder(dir, "firmware-" + std::string(kNewMainVersion) + ".bin")),
        flash_(in_folder(dir, "box-flash-" + std::string(kOldMainVersion) + ".bin")) {}
  // The destructor prints the note, so a copy would print it a second time.
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;
  // Stays silent unless Write succeeded. run_demo creates this object before the box and the
  // driver, so on a return they are destroyed first, and the verdict has been printed by then.
  ~KeptFiles() {
    if (!written_) return;
    std::printf("\nKept for practice:\n  %s  firmware %s, the file the demo sent\n  %s  the virtual box's flash "
                "before the upgrade (firmware %s)\n",
                firmware_.c_str(), kNewMainVersion, flash_.c_str(), kOldMainVersion);
    std::printf("%s", DemoBox::kept_files_note());
    std::printf("Start that box in one terminal:\n  stbupgrade emulate --flash %s%s\n", shell_word(flash_).c_str(),
                box_flags().c_str());
    std::printf("and upgrade it from another, DEVICE being the path emulate prints:\n  stbupgrade upgrade --port "
                "DEVICE %s\n",
                shell_word(firmware_).c_str());
  }

  // Makes the folder when missing and writes both files, or neither when
  // one exists already. Empty when done; else why not.
  std::string Write(const std::string& dir, const std::vector<std::uint8_t>& firmware,
                    const std::vector<std::uint8_t>& flash) {
    std::error_code error;
    // With an error_code the call reports failure here instead of throwing, and a folder that
    // already exists is no error.
    std::filesystem::create_directories(dir, error);
    if (error) return "cannot make the folder " + dir + ": " + error.message();
    const std::string problem = write_new_files({{firmware_, firmware}, {flash_, flash}});
    // The flag that lets the destructor speak: after a failed write there are no files to name.
    written_ = problem.empty();
    return problem;
  }

 private:
  // With the system's separator ("C:\\kept\\name" on Windows).
  static std::string in_folder(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
  }
  // The demo's box where it differs from emulate's defaults.
  std::string box_flags() const {
    // A default BoxSetup is the reference, so a flag appears only where the demo's value differs.
    // Each begins with a space because the caller appends the result directly to the flash path.
    const BoxSetup defaults;
    std::string flags;
    if (options_.flash_size != defaults.flash_size) flags += " --flash-size " + number_flag(options_.flash_size);
    if (options_.protocol != defaults.protocol) flags += " --protocol " + number_flag(options_.protocol);
    return flags;
  }
  // As the flags are written: 0x80000, 0x21, 0.
  static std::string number_flag(std::uint32_t value) {
    if (value == 0) return "0";
    // Room for the longest value: "0x", eight digits and the terminator take 11 bytes. 524288
    // becomes "0x80000" and 33 becomes "0x21".
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
  }

  const DemoOptions& options_;
  const std::string firmware_;
  const std::string flash_;
  bool written_ = false;
};

// Both images share this recipe and the flash size; only the version and the seed differ between
// the two calls in run_demo.
emu::SampleImage image_for(const DemoOptions& options, const char* main_version, std::uint32_t seed) {
  emu::SampleImage image;
  image.main_version = main_version;
  image.seed = seed;
  image.flash_size = options.flash_size;
  return image;
}

}  // namespace

int run_demo(const DemoOptions& options) {
  // Checked first, so that a wrong option ends as a usage error before a folder or file is made.
  if (!is_box_protocol(options.protocol)) return verdict_failed({kExitUsage, "unknown protocol version"});
  // Declared ahead of the driver and the box, so it is destroyed after them.
  TempDir folder("stbupgrade-demo-");
  if (!folder.ok()) return verdict_failed({kExitFailure, "cannot create a temporary folder"});

  // The box runs firmware 1.0.0; the file brings 1.1.0 with the same bootloader and main code name.
  const std::vector<std::uint8_t> old_flash =
      flash_from_chain(emu::sample_image(image_for(options, kOldMainVersion, options.seed)), options.flash_size);
  const std::vector<std::uint8_t> firmware = emu::demo_firmware(image_for(options, kNewMainVersion, options.seed + 1));
  const std::string firmware_path = folder.File("firmware-" + std::string(kNewMainVersion) + ".bin");
  if (!write_whole_file(firmware_path, firmware)) return verdict_failed({kExitFailure, "cannot write " + firmware_path});
  // Kept before the box starts: a file of the user's in the way stops the demo before it begins.
  KeptFiles kept(options, options.keep_dir);
  // An empty keep_dir means nothing was asked for: Write is not called and the destructor prints
  // nothing.
  if (!options.keep_dir.empty()) {
    const std::string problem = kept.Write(options.keep_dir, firmware, old_flash);
    if (!problem.empty()) return verdict_failed({kExitFailure, problem + "; nothing was kept"});
  }

  emu::BoxOptions box_options;
  box_options.protocol_version = options.protocol;
  // old_flash is needed again after the upgrade, to work out the expected flash.
  box_options.flash = old_flash;
  box_options.flash_size = options.flash_size;
  // Derived from the same size as the flash itself, so the code the box reports cannot disagree
  // with it.
  box_options.flash_code = emu::flash_code_for_size(options.flash_size);
  box_options.line_baud = options.baud;
  DemoBox box(box_options);
  if (!box.Start()) return verdict_failed({kExitFailure, box.start_problem()});
  std::printf("Virtual box: protocol %s, flash %s, firmware %s, on %s\n", protocol_version_text(options.protocol).c_str(),
              format_bytes(options.flash_size).c_str(), kOldMainVersion, box.port().c_str());
  std::printf("New firmware %s: %s (%s)\n", kNewMainVersion, firmware_path.c_str(), format_bytes(firmware.size()).c_str());

  Console console(stdout, stream_is_terminal(stdout));
  SessionDriver driver(console);
  LineOptions line;
  line.port = box.port();
  line.settings_file = folder.File("Upgrade.ini");  // the user's settings play no part in the demo
  // No such file is written to the temporary folder, so its absence must not count as an error.
  line.settings_file_optional = true;
  // A baud of 0 leaves the line's default in place; another value goes to both the box and the
  // line.
  if (options.baud != 0) line.baud = static_cast<int>(options.baud);
  if (!driver.Open(line)) return verdict_failed({kExitFailure, "cannot start the session"});
  // Placed between Open and the first Connect: the driver must be open, and the connect needs a
  // box that answers.
  box.Serve(driver);

  std::printf("\n== Connect\n");
  const RunResult connect = driver.Connect(kModeUpgrade);
  if (connect.outcome != RunOutcome::Succeeded) return verdict_failed(from_run("connect", connect));
  const FirmwareFamily family = detect_firmware_family(driver.chunks());
  print_box_summary(stdout, driver.box(), family);

  std::printf("\n== Check %s\n", firmware_path.c_str());
  const FileCheckOutcome check = check_file_for_upgrade(driver.box(), family, firmware_path);
  if (!check.accepted) {
    print_refusals(check.refusals);
    return verdict_failed({kExitFailure, "the file check refused the generated firmware"});
  }
  print_plan(stdout, check.plan);

  std::printf("\n== Upgrade\n");
  // RunWork takes no arguments. What it does rests on the steps before it: the connect in upgrade
  // mode and the accepted check.
  const RunResult upgrade = driver.RunWork();
  if (upgrade.outcome != RunOutcome::Succeeded) return verdict_failed(from_run("upgrade", upgrade));
  std::printf("Upgrade Success! (%.1f s)\n", upgrade.seconds);
  // Computed from the old flash, the plan and the file alone, not from anything the box reports,
  // so the comparisons below are against an independent result.
  const std::vector<std::uint8_t> expected = expected_flash_after_upgrade(old_flash, check.plan, firmware);

  std::printf("\n== Dump\n");
  const std::string dump_path = folder.File("readback.bin");
  // The first connect was for upgrading; the dump needs a new one in dump mode.
  const RunResult reconnect = driver.Connect(kModeDump);
  if (reconnect.outcome != RunOutcome::Succeeded) return verdict_failed(from_run("connect for the dump", reconnect));
  // Clears the selections before the path is set; the other way round the dump would lose its
  // target. A path in slot 1 selects the whole flash.
  driver.session().ResetSelections();
  driver.session().selections[1].path = dump_path;
  const RunResult dump = driver.RunWork();
  if (dump.outcome != RunOutcome::Succeeded) return verdict_failed(from_run("dump", dump));
  // The session is ended before the dump file is read back.
  if (!driver.Close()) return verdict_failed({kExitFailure, "the session did not end"});

  const auto readback = read_whole_file(dump_path);
  // A successful run does not prove that a file exists: the session also counts a dump that
  // announced no bytes as done.
  if (!readback) return verdict_failed({kExitFailure, "the dump wrote no file"});
  if (const auto at = first_difference(*readback, expected)) {
    // Different lengths are reported as such, since an offset at the end of the shorter data would
    // say little about the cause.
    if (readback->size() != expected.size()) {
      return verdict_failed({kExitFailure, "the dump holds " + std::to_string(readback->size()) + " bytes, expected " +
                                               std::to_string(expected.size())});
    }
    return verdict_failed({kExitFailure, "the dump differs from the expected flash at " +
                                             hex32(static_cast<std::uint32_t>(*at)) + " " + place_of(*at, check.plan)});
  }
  // Looks at the box's memory directly instead of through the dump, so a read-back that matches
  // while the flash does not is still caught.
  if (first_difference(box.Flash(), expected)) {
    return verdict_failed({kExitFailure, "the dump matched but the box's flash itself differs"});
  }
  int sent = 0;
  // Chunks not sent are the kept ones: a plan of 5 with 3 to send reports 3 sent, 2 kept.
  for (const PlannedChunk& chunk : check.plan) sent += chunk.send ? 1 : 0;
  std::printf("DEMO PASSED: firmware %s -> %s over protocol %s; %d chunks sent, %d kept; the read-back of %s "
              "matches the expected flash byte for byte.\n",
              kOldMainVersion, kNewMainVersion, protocol_version_text(options.protocol).c_str(), sent,
              static_cast<int>(check.plan.size()) - sent, format_bytes(readback->size()).c_str());
  return kExitOk;
}
