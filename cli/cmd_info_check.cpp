// stbupgrade info and check: connect, show the box, run the file check.
#include <cstdio>
#include <optional>

#include "cli/box_steps.h"
#include "cli/commands.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "session/firmware_family.h"

namespace {

// The worker's log and progress on standard error, beside the results on standard output.
struct BoxConnection {
  // Must stay ahead of the driver: members are initialised in declaration order, and the driver is
  // built from this console.
  Console console{stderr, stream_is_terminal(stderr)};
  SessionDriver driver{console};

  // Opens the line and reads the box's layout; false when the port could not
  // be set up (said already), else the connect's result in `connect`.
  bool Connect(const LineOptions& line, RunResult& connect) {
    if (!driver.Open(line)) return false;
    // Both commands connect in upgrade mode but never call RunWork, so the upgrade itself is not
    // started.
    connect = driver.Connect(kModeUpgrade);
    return true;
  }
};

}  // namespace

// With JSON, a failed connect still puts one object on standard output, and the exit code comes
// from the same report as without JSON. Only a port that could not be set up leaves standard
// output without an object.
int run_info(const InfoOptions& options) {
  BoxConnection box;
  RunResult connect;
  if (!box.Connect(options.line, connect)) return kExitFailure;
  SessionDriver& driver = box.driver;
  if (connect.outcome != RunOutcome::Succeeded) {
    if (options.json) {
      JsonWriter json;
      json.BeginObject();
      write_connect_failure(json, connect);
      json.EndObject();
      std::printf("%s\n", json.text().c_str());
    }
    return report_unsuccessful_run("Connect", connect);
  }
  const FirmwareFamily family = detect_firmware_family(driver.chunks());
  if (options.json) {
    JsonWriter json;
    json.BeginObject().Field("connected", true);
    write_box_summary(json, driver.box(), family);
    json.EndObject();
    std::printf("%s\n", json.text().c_str());
  } else {
    print_box_summary(stdout, driver.box(), family);
  }
  return kExitOk;
}

int run_check(const CheckOptions& options) {
  // A file no box could accept is refused before any port is opened.
  if (const std::optional<FileCheckOutcome> refused = refusal_before_connect(options.file)) {
    if (options.json) {
      JsonWriter json;
      // Here "connected" is false because no port was tried. A refusal by the box's own check
      // carries true, so a reader can tell the two apart.
      json.BeginObject().Field("file", options.file).Field("accepted", false).Field("connected", false);
      json.Key("refusals").BeginArray();
      // Refusal texts may hold line ends of their own, which are normalised before they become
      // JSON strings.
      for (const std::string& text : refused->refusals) json.String(normalise_line_ends(text));
      json.EndArray();
      json.EndObject();
      std::printf("%s\n", json.text().c_str());
    }
    print_refusals(refused->refusals);
    std::fprintf(stderr, "File refused: %s\n", options.file.c_str());
    return kExitFailure;
  }
  BoxConnection box;
  RunResult connect;
  if (!box.Connect(options.line, connect)) return kExitFailure;
  SessionDriver& driver = box.driver;
  if (connect.outcome != RunOutcome::Succeeded) {
    if (options.json) {
      JsonWriter json;
      // The file was not judged against a box, yet "accepted" is present and false, so a reader
      // finds that field in each of the objects this command prints.
      json.BeginObject().Field("file", options.file).Field("accepted", false);
      write_connect_failure(json, connect);
      json.EndObject();
      std::printf("%s\n", json.text().c_str());
    }
    return report_unsuccessful_run("Connect", connect);
  }
  const FirmwareFamily family = detect_firmware_family(driver.chunks());
  // Needs the layout and the family read by the connect, so it can only run after a successful
  // one.
  const FileCheckOutcome check = check_file_for_upgrade(driver.box(), family, options.file);
  if (options.json) {
    JsonWriter json;
    // One object serves both verdicts: an accepted file has its refusals array written too, and
    // the plan is written in either case.
    json.BeginObject().Field("file", options.file).Field("accepted", check.accepted).Field("connected", true);
    json.Key("refusals").BeginArray();
    for (const std::string& text : check.refusals) json.String(normalise_line_ends(text));
    json.EndArray();
    json.Field("protocol_version", protocol_version_text(driver.protocol_version()));
    json.Field("family", family.row_label);
    write_plan(json, check.plan);
    json.EndObject();
    std::printf("%s\n", json.text().c_str());
  } else {
    std::printf("Protocol version: %s\n", protocol_version_text(driver.protocol_version()).c_str());
    // An empty label drops the line from the text output, while the JSON above keeps the field
    // with an empty value.
    if (!family.row_label.empty()) std::printf("Firmware: %s\n", family.row_label.c_str());
    if (check.accepted) {
      std::printf("File accepted: %s\n", options.file.c_str());
      print_plan(stdout, check.plan);
    }
  }
  // Shared by both output forms, so a refused file ends with the failure code and a message on
  // standard error even when the JSON has already said so.
  if (!check.accepted) {
    print_refusals(check.refusals);
    std::fprintf(stderr, "File refused: %s\n", options.file.c_str());
    return kExitFailure;
  }
  return kExitOk;
}
