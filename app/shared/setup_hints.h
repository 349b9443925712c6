#pragma once
// What to do when the port or the file stands in the way: the advice both
// front ends add to a failure (the command line on standard error, the
// wizard in its message box). The core reports only typed facts; the
// wording lives here, once. Qt-free.
#include <cstdint>
#include <string>

#include "image/chunk.h"
#include "link/parity.h"
#include "link/port_open_failure.h"
#include "session/file_refusal.h"

// Which front end reads the advice: they point to different places (a
// command to run, a list on a page).
enum class FrontEnd { kCommandLine, kWizard };

// What the file system says about a device path, gathered when the advice
// is made (the port's open failed a moment before).
enum class DeviceKind { kMissing, kCharacterDevice, kRegularFile, kFolder, kOther };

struct DeviceFacts {
  DeviceKind kind = DeviceKind::kMissing;
  unsigned mode = 0;      // the permission bits, as stat gives them (0660)
  std::string owner;      // user name; the number when the user has no name
  std::string group;      // group name; the number when the group has none
};

DeviceFacts gather_device_facts(const std::string& path);

// "crw-rw----": the type letter, then the permission bits as ls shows them.
std::string device_mode_text(const DeviceFacts& facts);

// The advice for a port that did not open; empty when there is none beyond
// the failure's own sentence (a speed the device cannot run).
std::string port_problem_hint(FrontEnd front_end, const std::string& device, const PortOpenFailure& failure,
                              const DeviceFacts& facts);

// Where the line settings of a run came from.
struct LineSource {
  int baud = 0;
  int parity = 0;
  std::string from;  // "command-line flags", the settings file's path, "defaults", or one for each
};

// The checklist for a handshake that no box answered.
std::string no_box_checklist(FrontEnd front_end, const std::string& device, const LineSource& line);

// For work that failed on a box that reported no protocol version and was
// driven as `assumed_version` (0x20 or 0x10, from TransferFormat2): how to
// try the other dialect.
std::string assumed_version_hint(std::uint32_t assumed_version);

// Why the file check refused a file, naming the chunk and the rule; empty
// for kNone.
std::string file_refusal_reason(const FileRefusal& refusal);
