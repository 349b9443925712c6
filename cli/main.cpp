// stbupgrade: the command line for the jobs of the upgrade wizard.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/shared/program_version.h"
#include "app/shared/settings_location.h"
#include "cli/box_setup.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "cli/usage.h"

namespace {

// CLI11 takes a returned text as a refusal and an empty one as consent, which is how
// port_text_problem answers. Only the form is checked here; an adapter's name is looked up later,
// in apply_line_options, right before the port opens.
const CLI::Validator kPortValidator([](std::string& text) { return port_text_problem(text); }, "PORT");

constexpr std::uint64_t kHighestWarningLevel = 0xFFFFFFFF;
constexpr std::uint64_t kHighestSeed = 0xFFFFFFFF;
// This bound and the flash code's below keep both values within the 32 bits number_of casts to, so
// nothing is cut off.
constexpr std::uint64_t kHighestStatusCode = 0xFFFFFFFF;
constexpr std::uint64_t kHighestFlashCode = 0xFF;
// A USB packet holds at most this much (high-speed bulk endpoints: 512).
constexpr std::uint64_t kLargestUsbPacket = 512;
// An adapter's latency timer can be set from 1 to 255 ms.
constexpr std::uint64_t kLongestUsbLatencyMs = 255;
// One minute; a longer --reply-delay is refused as a usage error.
constexpr std::uint64_t kLongestReplyDelayMs = 60000;

// Pacing flags: 0 leaves the line unpaced.
CLI::Validator pacing_baud() { return whole_number("--baud", kLowestBaud, kHighestBaud, NumberStyle::kDecimal, true); }
// 0 is an ordinary seed, unlike in the pacing flags, where it switches the pacing off.
CLI::Validator seed_number() { return whole_number("--seed", 0, kHighestSeed); }

// Meant for texts that a flag's validator has already passed, so the fallback 0 is no error
// report. The cast keeps only the low 32 bits: a flag read through here needs an upper bound that
// fits them.
std::uint32_t number_of(const std::string& text) { return static_cast<std::uint32_t>(parse_unsigned(text).value_or(0)); }

// The flags every connecting command takes.
// With `ports`, --port may be given once per box.
void add_line_options(CLI::App* command, LineOptions& line, std::string& parity_name,
                      std::vector<std::string>* ports = nullptr) {
  // Without `ports` the value lands straight in line.port. With it, line.port is left empty by the
  // parse and finish_ports must run afterwards.
  if (ports == nullptr) {
    command->add_option("--port", line.port, "serial device path, COMn, port number n, usb:SERIAL or VID:PID")->check(kPortValidator);
  } else {
    // `--port A --port B FILE` fills the list with A and B and leaves FILE to the command's
    // positional argument.
    command->add_option("--port", *ports, "serial device path, COMn, port number n, usb:SERIAL or VID:PID; repeat for several boxes at once")
        ->expected(1)
        // One value each time: a FILE after it is the command's, not a port.
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(kPortValidator);
  }
  // transform lets the validator rewrite the text before CLI11 converts it. When the flag is not
  // given the optional stays empty, and apply_line_options then keeps the baud rate the session
  // already has; --warning-level below works the same way.
  command->add_option("--baud", line.baud, "baud rate")->transform(whole_number("--baud", kLowestBaud, kHighestBaud));
  // Collected as a name, which finish_line turns into line.parity after the parse. A name still
  // empty by then means that the flag was not given.
  command->add_option("--parity", parity_name, "parity: none, odd, even, mark or space")
      ->check(parity_flag());
  // An empty settings_file stands for the default place, so an empty text given by the user has to
  // be refused here; it would otherwise pass for a flag that was not given.
  command
      ->add_option("--settings", line.settings_file,
                   std::string("settings file (default: Upgrade.ini beside the program, else ") +
                       per_user_settings_text() + ")")
      ->check(non_empty_path("--settings"));
  command->add_option("--warning-level", line.warning_level, "lowest protocol log level shown")
      ->transform(whole_number("--warning-level", 0, kHighestWarningLevel));
}

// Flags held as text until finish_box_setup makes numbers of them. The starting texts are the
// defaults the help names. flash_code starts empty to mean "not given", which the text 0 could not
// say, because 0 is a code the flag accepts.
struct BoxText {
  std::string protocol = "0x31";
  std::string flash_size = "0x200000";
  std::string flash_code;
  std::string status1_code = "0";
};

// Binds the flags either to `setup` directly or, where a number is still to be made, to `text`.
// finish_box_setup has to follow the parse, or the protocol, flash size and codes given on the
// command line never reach the setup.
void add_box_options(CLI::App* command, BoxSetup& setup, BoxText& text) {
  command->add_option("--protocol", text.protocol, "protocol version the box speaks (default 0x31)")
      ->transform(listed_number("--protocol", kBoxProtocols));
  command->add_option("--flash", setup.flash_file, "flash image file (default: a generated sample image)")
      ->check(non_empty_path("--flash"));
  command->add_option("--flash-size", text.flash_size, "flash size in bytes (default 0x200000)")
      ->transform(whole_number("--flash-size", kSmallestBoxFlash, kLargestBoxFlash, NumberStyle::kHex));
  command->add_option("--flash-code", text.flash_code, "flash code reported (default: the code of the flash size)")
      ->transform(whole_number("--flash-code", 0, kHighestFlashCode, NumberStyle::kHex));
  command->add_option("--baud", setup.baud, "pace the line at this baud rate, 8E1 (default: unpaced)")
      ->transform(pacing_baud());
  command
      ->add_option("--usb-packet", setup.usb_packet_bytes,
                   "hand the box's bytes over like a USB-serial adapter, in packets of this many bytes "
                   "(for example 62; default: a native UART)")
      ->transform(whole_number("--usb-packet", 1, kLargestUsbPacket, NumberStyle::kDecimal, true));
  command->add_option("--usb-latency", setup.usb_latency_ms, "the adapter's latency timer in milliseconds (default 16)")
      ->transform(whole_number("--usb-latency", 1, kLongestUsbLatencyMs));
  command->add_option("--seed", setup.seed, "seed of the sample image and of the faults")->transform(seed_number());
  // The shares are checked but not rewritten: CLI11 converts the user's text as it stands into the
  // setup's field.
  command->add_option("--corrupt-rate", setup.corrupt_packet_rate, "share of packets corrupted, both directions")
      ->check(share("--corrupt-rate"));
  command->add_option("--drop-rate", setup.drop_packet_rate, "share of packets dropped, both directions")
      ->check(share("--drop-rate"));
  command->add_option("--byte-corrupt-rate", setup.corrupt_byte_rate, "share of bytes to the tool corrupted")
      ->check(share("--byte-corrupt-rate"));
  command->add_option("--byte-drop-rate", setup.drop_byte_rate, "share of bytes to the tool dropped")
      ->check(share("--byte-drop-rate"));
  command->add_option("--raw-block-error-rate", setup.raw_block_error_rate, "raw transfer blocks answered E")
      ->check(share("--raw-block-error-rate"));
  command->add_option("--raw-dump-corrupt-rate", setup.raw_dump_corrupt_rate, "raw dump blocks sent with a bad CRC")
      ->check(share("--raw-dump-corrupt-rate"));
  // Any text is taken as the prefix. The code is a separate flag and reaches the setup even when
  // no prefix is given, with 0 as its default.
  command->add_option("--status1-command", setup.status1_command, "command prefix answered with a failure status");
  command->add_option("--status1-code", text.status1_code, "the failure status's code")
      ->transform(whole_number("--status1-code", 0, kHighestStatusCode, NumberStyle::kHex));
  command->add_option("--reply-delay", setup.reply_delay_ms, "delay of every reply in milliseconds")
      ->transform(whole_number("--reply-delay", 0, kLongestReplyDelayMs));
  command->add_flag("--silent", setup.silent, "answer nothing at all");
  command->add_option("--boot-version", setup.boot_version, "bootloader version text of the sample image");
  command->add_option("--main-name", setup.main_name, "main code chunk name of the sample image");
  command->add_option("--main-version", setup.main_version, "main code version of the sample image");
}

// Runs between the parse and run_emulate. Without flags the protocol becomes 0x31 and the flash
// size 0x200000, which is 2097152 bytes or 2 MiB.
void finish_box_setup(BoxSetup& setup, const BoxText& text) {
  setup.protocol = number_of(text.protocol);
  setup.flash_size = number_of(text.flash_size);
  // Skipped when the flag was not given, so the setup keeps its own default instead of a code made
  // from an empty text.
  if (!text.flash_code.empty()) setup.flash_code = number_of(text.flash_code);
  setup.status1_code = number_of(text.status1_code);
}

// Without the flag line.parity stays empty, and apply_line_options leaves the session's parity
// alone. parity_from_name only gets names that the check on --parity has let through.
void finish_line(LineOptions& line, const std::string& parity_name) {
  if (!parity_name.empty()) line.parity = parity_from_name(parity_name);
}

// Makes one --port look the same as on a command that takes a single port: a list of just A gives
// line.port A. An empty list leaves line.port empty, so the settings file decides; with A and B it
// stays empty too, and the list itself names the boxes.
void finish_ports(LineOptions& line, const std::vector<std::string>& ports) {
  if (ports.size() == 1) line.port = ports.front();
}

// Each command's help ends with its own notes; the program's help with what holds for all.
constexpr char kProgramNotes[] =
    "Exit codes: 0 success; 1 failure or refusal (the result text on standard error); 2 usage error; "
    "130 cancelled with Ctrl-C. Each command's --help tells what its codes mean for it.";
// Scripts rely on the codes these notes promise, so a change to what a command returns has to
// change its note as well.
constexpr char kPortsNotes[] = "Exit codes: 0 listed, also when no port is found.";
// 130 follows the shells' convention of 128 plus the signal number; SIGINT is 2.
constexpr char kInfoNotes[] =
    "Exit codes: 0 the box answered; 1 failure (the result text on standard error); 2 usage error; "
    "130 cancelled with Ctrl-C.";
constexpr char kInspectNotes[] = "Exit codes: 0 valid file; 1 invalid or unreadable file; 2 usage error.";
constexpr char kCheckNotes[] =
    "Exit codes: 0 the box would take the file; 1 file refused, or failure (the reason on standard error); "
    "2 usage error; 130 cancelled with Ctrl-C.";
constexpr char kUpgradeNotes[] =
    "Exit codes: 0 upgraded (with --verify: and every sent chunk matches); 1 failure or refusal (the result text "
    "on standard error); 2 usage error, also without --yes when standard input is not a terminal; 130 cancelled "
    "with Ctrl-C (refused while the flash is being burnt). With several --port: 0 only when every box succeeded, "
    "else 1.";
constexpr char kVerifyNotes[] =
    "Exit codes: 0 every sent chunk matches; 1 chunks differ (named on standard error), or failure; "
    "2 usage error; 130 cancelled with Ctrl-C.";
constexpr char kDumpNotes[] =
    "Exit codes: 0 written; 1 failure, and no file is left behind, or an existing OUT not to be replaced (kept as "
    "it was); 2 usage error; 130 cancelled with Ctrl-C. "
    "With several --port: 0 only when every box succeeded, else 1.";
constexpr char kEmulateNotes[] =
    "Runs until Ctrl-C. Exit codes: 0 stopped; 1 no pseudo-terminal to be had, the flash file cannot be read, or "
    "the --firmware file exists already or cannot be written; "
    "2 usage error, also a flash file that is not a regular file or does not fit the flash size.";
constexpr char kDemoNotes[] =
    "Exit codes: 0 the read-back matches the expected flash; 1 failure, also a file to keep that exists already "
    "(then nothing is kept); 2 usage error; 130 cancelled with Ctrl-C.";

// A parse that CLI11 ended: help and version are answers, the rest usage errors.
int parse_failure(const CLI::App& app, const CLI::ParseError& error) {
  // CLI11 throws for --help and --version too, with exit code 0; app.exit then prints the
  // requested text.
  if (error.get_exit_code() == 0) {
    app.exit(error);
    return kExitOk;
  }
  // CLI11's own number for the error is dropped: callers see one code for all usage errors, with
  // the message and the hint on standard error.
  std::fprintf(stderr, "%s\n%s\n", parse_error_text(error).c_str(), help_hint(app).c_str());
  return kExitUsage;
}

// Declares all commands, parses once and runs the command that was named. CLI11 keeps references
// to the option variables declared here and writes to them during the parse, so they must stay
// alive in this scope. The order counts: parse, refuse leftover words, install the interrupt
// handlers where needed, finish the options, run.
int run(int argc, char** argv) {
  CLI::App app{"STB Upgrade: flashes set-top boxes over a serial line."};
  // Words CLI11 does not know are left over, to be named with what was probably meant.
  app.allow_extras();
  // Options are "--name" on Windows too: "/path" stays a file name (CLI11
  // would take it for an option "/path" there).
  app.allow_windows_style_options(false);
  // The flag ends the parse with an exception, which parse_failure turns into success.
  app.set_version_flag("--version", "stbupgrade " + program_version_text(), "print the version and exit");

  // No pointer is kept: this command has no options to bind, and the dispatch below finds it by
  // its name.
  app.add_subcommand("ports", "list the serial ports with their USB ids, serial numbers and descriptions")
      ->footer(kPortsNotes);

  // Each connecting command has an option struct and a parity text of its own, so a flag given to
  // one cannot show up in another.
  InfoOptions info;
  std::string info_parity;
  CLI::App* info_command = app.add_subcommand("info", "connect and show the box: protocol, flash, chunks, firmware");
  info_command->footer(kInfoNotes);
  // No list of ports is passed: info, like check and verify, works on one box, so --port goes into
  // line.port and finish_ports is not needed.
  add_line_options(info_command, info.line, info_parity);
  info_command->add_flag("--json", info.json, "print one JSON document");

  InspectOptions inspect;
  CLI::App* inspect_command = app.add_subcommand("inspect", "check a firmware file's chunk chain offline");
  inspect_command->footer(kInspectNotes);
  // A name without dashes makes this a positional argument. required() turns a missing one into a
  // parse error, so run_inspect is never called without a file name.
  inspect_command->add_option("FILE", inspect.file, "firmware file")->required()->check(non_empty_path("FILE"));
  inspect_command->add_flag("--json", inspect.json, "print one JSON document");

  CheckOptions check;
  std::string check_parity;
  CLI::App* check_command = app.add_subcommand("check", "connect and check a firmware file against the box");
  check_command->footer(kCheckNotes);
  add_line_options(check_command, check.line, check_parity);
  check_command->add_option("FILE", check.file, "firmware file")->required()->check(non_empty_path("FILE"));
  check_command->add_flag("--json", check.json, "print one JSON document");

  UpgradeOptions upgrade;
  std::string upgrade_parity;
  CLI::App* upgrade_command = app.add_subcommand("upgrade", "upgrade the box with a firmware file");
  upgrade_command->footer(kUpgradeNotes);
  // With the list, repeated ports collect in upgrade.ports; finish_ports copies a lone one into
  // upgrade.line before the command runs. dump does the same.
  add_line_options(upgrade_command, upgrade.line, upgrade_parity, &upgrade.ports);
  upgrade_command->add_option("FILE", upgrade.file, "firmware file")->required()->check(non_empty_path("FILE"));
  upgrade_command->add_flag("--yes,-y", upgrade.yes, "do not ask for confirmation (needed without a terminal)");
  upgrade_command->add_flag("--verify", upgrade.verify,
                            "after the burn, read back every sent chunk and compare it with the file (kept chunks "
                            "are not compared); this runs before the reboot, while the bootloader still listens: a "
                            "box that does not match is not rebooted and stays in its bootloader to be flashed again");
  upgrade_command->add_flag("--json", upgrade.json, "JSON Lines events on standard output, one object per event");
  upgrade_command->add_option("--report", upgrade.report, "append one JSON record per box to FILE (JSON Lines, created when missing)")
      ->check(non_empty_path("--report"));
  upgrade_command->add_flag("--skip-unchanged", upgrade.skip_unchanged,
                            "do not send a chunk whose record in the box (length, CRC, name, version) equals the "
                            "file's header: the box keeps it; with nothing left to send nothing is written and the "
                            "box is only rebooted");

  VerifyOptions verify;
  std::string verify_parity;
  CLI::App* verify_command = app.add_subcommand(
      "verify",
      "read back the chunks an upgrade with a firmware file would send and compare them with the file; kept chunks "
      "are the box's own and are not compared (exit 1 naming the chunks that differ)");
  verify_command->footer(kVerifyNotes);
  add_line_options(verify_command, verify.line, verify_parity);
  verify_command->add_option("FILE", verify.file, "firmware file")->required()->check(non_empty_path("FILE"));
  verify_command->add_flag("--json", verify.json, "print one JSON document");
  verify_command->add_option("--report", verify.report, "append one JSON record per box to FILE (JSON Lines, created when missing)")
      ->check(non_empty_path("--report"));

  DumpOptions dump;
  std::string dump_parity;
  CLI::App* dump_command = app.add_subcommand("dump", "read the whole flash into a file");
  dump_command->footer(kDumpNotes);
  add_line_options(dump_command, dump.line, dump_parity, &dump.ports);
  dump_command->add_option("OUT", dump.out, "file to write; with several ports, one file per box named OUT-<port>")
      ->required()
      ->check(non_empty_path("OUT", "name a file, or - for standard output"));
  dump_command->add_flag("--json", dump.json, "JSON Lines events on standard output, one object per event");
  dump_command->add_option("--report", dump.report, "append one JSON record per box to FILE (JSON Lines, created when missing)")
      ->check(non_empty_path("--report"));
  dump_command->add_flag("--force", dump.force,
                         "replace an existing file OUT without asking (else asked on a terminal, and refused "
                         "without one)");

  // No LineOptions here: emulate plays the box and opens no port to one, so its --baud sets the
  // pacing and not a port's rate.
  BoxSetup emulate;
  BoxText emulate_text;
  CLI::App* emulate_command =
      app.add_subcommand("emulate", emulate_summary());
  emulate_command->footer(kEmulateNotes);
  add_box_options(emulate_command, emulate, emulate_text);
  // excludes looks --flash up by name and throws when there is no such option, so this has to come
  // after add_box_options. The written firmware is made to fit the generated image, hence giving
  // both flags is a usage error.
  emulate_command
      ->add_option("--firmware", emulate.firmware_file,
                   "also write a firmware file that fits the generated box, to upgrade it with (never over an "
                   "existing file)")
      ->check(non_empty_path("--firmware"))
      ->excludes("--flash");

  DemoOptions demo;
  // Kept as texts, like those in BoxText, and made into numbers just before run_demo.
  std::string demo_protocol = "0x31";
  std::string demo_flash_size = "0x200000";
  CLI::App* demo_command = app.add_subcommand("demo", "upgrade and read back a virtual box, end to end");
  demo_command->footer(kDemoNotes);
  demo_command->add_option("--protocol", demo_protocol, "protocol version of the virtual box (default 0x31)")
      ->transform(listed_number("--protocol", kBoxProtocols));
  demo_command->add_option("--baud", demo.baud, "pace the line at this baud rate (default: unpaced)")
      ->transform(pacing_baud());
  // Only sizes listed in kCodedFlashSizes are taken, where emulate's flag of the same name accepts
  // a range.
  demo_command->add_option("--flash-size", demo_flash_size, "flash size: 0x80000, 0x100000 or 0x200000")
      ->transform(listed_number("--flash-size", kCodedFlashSizes));
  demo_command->add_option("--seed", demo.seed, "seed of the generated images")->transform(seed_number());
  demo_command
      ->add_option("--keep", demo.keep_dir,
                   "keep the firmware file and the box's flash image in this folder (made if missing; never over "
                   "an existing file) and print the commands that reuse them")
      ->check(non_empty_path("--keep", "name a folder"));
  // Set last: the commands would take it over as their own.
  app.footer(kProgramNotes);

  try {
    // Only parse errors are handled here; other exceptions pass on to the handlers in main.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return parse_failure(app, error);
  }
  // allow_extras lets unknown words and flags through the parse, so this is where they are
  // refused. It has to come before any command starts: a mistyped flag would otherwise be ignored
  // and the job run without it.
  if (const std::string problem = leftover_problem(app); !problem.empty()) {
    std::fprintf(stderr, "%s\n%s\n", problem.c_str(), help_hint(app).c_str());
    return kExitUsage;
  }

  // The offline commands keep the default reaction to Ctrl-C: they hold nothing to clean up.
  if (app.got_subcommand("ports")) return run_ports();
  if (app.got_subcommand(inspect_command)) return run_inspect(inspect);
  // From here on Ctrl-C and SIGTERM only raise a flag. A command started below has to poll it, or
  // a stop request has no effect on it.
  install_interrupt_handlers();
  // The finishing calls come before each run because the command receives only its option struct:
  // without finish_line, --parity would be accepted and then lost.
  if (app.got_subcommand(info_command)) {
    finish_line(info.line, info_parity);
    return run_info(info);
  }
  if (app.got_subcommand(check_command)) {
    finish_line(check.line, check_parity);
    return run_check(check);
  }
  if (app.got_subcommand(upgrade_command)) {
    finish_line(upgrade.line, upgrade_parity);
    finish_ports(upgrade.line, upgrade.ports);
    return run_upgrade(upgrade);
  }
  if (app.got_subcommand(verify_command)) {
    finish_line(verify.line, verify_parity);
    return run_verify(verify);
  }
  if (app.got_subcommand(dump_command)) {
    finish_line(dump.line, dump_parity);
    finish_ports(dump.line, dump.ports);
    return run_dump(dump);
  }
  if (app.got_subcommand(emulate_command)) {
    finish_box_setup(emulate, emulate_text);
    return run_emulate(emulate);
  }
  if (app.got_subcommand(demo_command)) {
    // Both assignments replace whatever DemoOptions starts with, so the defaults in force are the
    // texts set above, 0x31 and 0x200000.
    demo.protocol = number_of(demo_protocol);
    demo.flash_size = number_of(demo_flash_size);
    return run_demo(demo);
  }
  // Reached only when no command was parsed, which counts as a usage error.
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before run because the parse itself can already print: help, the version or a usage
  // error.
  prepare_program_output();
  // Every failure is meant to come back as an exit code; should anything
  // still throw, the user gets a message and exit 1, never an abort.
  try {
    // The command's result becomes the program's exit code. Either handler below falls through to
    // kExitFailure instead.
    return run(argc, argv);
  } catch (const std::exception& error) {
    // Goes to standard error, so the message does not mix with JSON or a dump on standard output.
    std::fprintf(stderr, "stbupgrade: unexpected error: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "stbupgrade: unexpected error.\n");
  }
  return kExitFailure;
}
