#include "app/shared/setup_hints.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#endif

namespace {

constexpr char kListPortsCommandLine[] = "Run 'stbupgrade ports' to see the serial ports present.";
constexpr char kListPortsWizard[] = "Pick a port from the list on the Connect page.";
constexpr char kRejoinAfterGroupChange[] = ", then log in again";
constexpr char kPermissionBitLetters[] = "rwxrwxrwx";
constexpr unsigned kGroupReadWrite = 0060;
constexpr std::uint32_t kErasedWord = 0xFFFFFFFFu;  // what erased flash reads as

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string where_to_find_ports(FrontEnd front_end) {
  return front_end == FrontEnd::kCommandLine ? kListPortsCommandLine : kListPortsWizard;
}

const char* kind_text(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kRegularFile:
      return "is a regular file";
    case DeviceKind::kFolder:
      return "is a folder";
    case DeviceKind::kCharacterDevice:
      return "is a device";
    case DeviceKind::kOther:
    case DeviceKind::kMissing:
      break;
  }
  return "is no device";
}

std::string owner_and_mode(const DeviceFacts& facts) {
  return device_mode_text(facts) + " " + facts.owner + ":" + facts.group;
}

std::string join_group_command(const std::string& group) {
  return "sudo usermod -aG " + group + " $USER" + kRejoinAfterGroupChange;
}

// Root's group: whoever joins it gets root's rights over everything it
// owns. A device in it needs a group of its own instead.
bool is_root_group(const std::string& group) { return group == "root" || group == "0"; }

std::string device_base_name(const std::string& device) {
  const std::size_t slash = device.find_last_of('/');
  return slash == std::string::npos ? device : device.substr(slash + 1);
}

std::string own_group_advice(const std::string& device) {
  return " Its group is root's own; do not join that group. Give the device a group of its own with a udev rule, "
         "for example a line SUBSYSTEM==\"tty\", KERNEL==\"" +
         device_base_name(device) +
         "\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/60-stb-serial.rules, then run "
         "sudo udevadm control --reload-rules and sudo udevadm trigger (or plug the adapter in again), and join "
         "that group: " +
         join_group_command("dialout") + ". Or ask whoever administers this machine.";
}

std::string permission_hint(const std::string& device, const DeviceFacts& facts) {
  std::string text = "Permission denied: " + device + " is " + owner_and_mode(facts) + ".";
  if (is_root_group(facts.group)) return text + own_group_advice(device);
  if ((facts.mode & kGroupReadWrite) == kGroupReadWrite) {
    return text + " Members of the group " + facts.group + " may use it; join that group: " +
           join_group_command(facts.group) + ".";
  }
  return text + " Only " + facts.owner + " may use it; give its group access (sudo chmod g+rw " + device +
         ", or a udev rule that does so) and join the group: " + join_group_command(facts.group) + ".";
}

std::string missing_hint(FrontEnd front_end, const std::string& device) {
  return "No such device: " + device + " does not exist. " + where_to_find_ports(front_end);
}

std::string not_serial_hint(FrontEnd front_end, const std::string& device, const DeviceFacts& facts) {
  return "Not a serial device: " + device + " " + kind_text(facts.kind) + ", not a serial port. " +
         where_to_find_ports(front_end);
}

std::string busy_hint(FrontEnd front_end, const std::string& device) {
  std::string text = "Port busy: another program holds " + device +
                     " (a terminal program, a modem manager, another stbupgrade); close it and try again.";
  if (front_end == FrontEnd::kCommandLine) text += " 'fuser -v " + device + "' shows which program it is.";
  return text;
}

bool is_permission_error(int error) { return error == EACCES || error == EPERM; }
bool is_missing_error(int error) { return error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTDIR; }

std::string chain_fault_text(const ChainScan& scan) {
  const std::string chunk = "chunk " + std::to_string(scan.index) + " (id " + hex32(scan.id) + ") at offset " +
                            std::to_string(scan.offset);
  switch (scan.fault) {
    case ChainFault::kNone:
      return "";
    case ChainFault::kCannotOpen:
      return "the file cannot be read";
    case ChainFault::kTooShort:
      return "the file is shorter than one chunk header";
    case ChainFault::kBadId:
      if (scan.id == kErasedWord) {
        return "chunk " + std::to_string(scan.index) + " at offset " + std::to_string(scan.offset) +
               " is erased flash (all 0xFF): no chunk before it ends the chain, as in a dump of a box's flash";
      }
      return chunk + " has an id that is not a chunk id: the file is not a chunk chain from there on";
    case ChainFault::kBadBounds:
      return chunk + " has a next offset or a length out of bounds";
    case ChainFault::kTruncated:
      return chunk + " has data running past the end of the file";
    case ChainFault::kCrcMismatch:
      return "CRC: " + chunk + " carries CRC " + hex32(scan.crc) + " but its data has CRC " +
             hex32(scan.computed_crc);
    case ChainFault::kNoEnd:
      return "the file ends after " + std::to_string(scan.chunks) +
             " chunk(s) without a chunk that ends the chain (a next offset of 0)";
  }
  return "";
}

std::string chunk_label(const FileRefusal& refusal) {
  std::string label = "chunk " + std::to_string(refusal.chunk_index) + " (id " + hex32(refusal.chunk.id);
  const std::string name = chunk_text(refusal.chunk.name);
  if (!name.empty()) label += ", \"" + name + "\"";
  return label + ")";
}

}  // namespace

DeviceFacts gather_device_facts(const std::string& path) {
  DeviceFacts facts;
#if !defined(_WIN32)
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return facts;
  if (S_ISCHR(info.st_mode)) {
    facts.kind = DeviceKind::kCharacterDevice;
  } else if (S_ISREG(info.st_mode)) {
    facts.kind = DeviceKind::kRegularFile;
  } else if (S_ISDIR(info.st_mode)) {
    facts.kind = DeviceKind::kFolder;
  } else {
    facts.kind = DeviceKind::kOther;
  }
  facts.mode = static_cast<unsigned>(info.st_mode & 0777);
  const passwd* user = getpwuid(info.st_uid);
  facts.owner = user != nullptr ? user->pw_name : std::to_string(info.st_uid);
  const group* owner_group = getgrgid(info.st_gid);
  facts.group = owner_group != nullptr ? owner_group->gr_name : std::to_string(info.st_gid);
#else
  (void)path;
#endif
  return facts;
}

std::string device_mode_text(const DeviceFacts& facts) {
  std::string text;
  switch (facts.kind) {
    case DeviceKind::kCharacterDevice:
      text = "c";
      break;
    case DeviceKind::kFolder:
      text = "d";
      break;
    case DeviceKind::kRegularFile:
      text = "-";
      break;
    default:
      text = "?";
      break;
  }
  for (int bit = 0; bit < 9; ++bit) {
    const bool set = (facts.mode & (0400u >> bit)) != 0;
    text += set ? kPermissionBitLetters[bit] : '-';
  }
  return text;
}

std::string port_problem_hint(FrontEnd front_end, const std::string& device, const PortOpenFailure& failure,
                              const DeviceFacts& facts) {
  switch (failure.error) {
    case PortOpenError::kBusy:
      return busy_hint(front_end, device);
    case PortOpenError::kNotSerial:
      return not_serial_hint(front_end, device, facts);
    case PortOpenError::kCannotOpen:
      if (is_permission_error(failure.system_error)) return permission_hint(device, facts);
      if (is_missing_error(failure.system_error) || facts.kind == DeviceKind::kMissing) {
        return missing_hint(front_end, device);
      }
      return "";
    case PortOpenError::kNone:
    case PortOpenError::kLineSettings:
    case PortOpenError::kSpeed:
    case PortOpenError::kBadAddress:
    case PortOpenError::kNoServer:
    case PortOpenError::kServerLine:
      break;
  }
  return "";
}


std::string no_box_checklist(FrontEnd front_end, const std::string& device, const LineSource& line) {
  const char* start = front_end == FrontEnd::kCommandLine ? "after the command started" : "after Connect was pressed";
  return "No box answered on " + device + ". Check:\n" +
         " - the cable and the serial adapter: plugged in at both ends, the adapter listed as " + device + ";\n" +
         " - the box: switched off first, then powered on only " + start + " (its bootloader listens just after power-on);\n" +
         " - the line: " + std::to_string(line.baud) + " baud, parity " + parity_name(line.parity) + " (source: " +
         line.from + "); the box's bootloader must use the same.";
}

std::string file_refusal_reason(const FileRefusal& refusal) {
  switch (refusal.rule) {
    case RefusalRule::kNone:
      return "";
    case RefusalRule::kNotRegular:
    case RefusalRule::kCannotOpen:
      return "The firmware file " + refusal.path + " " + refusal.reason + ".";
    case RefusalRule::kEmpty:
      return "The firmware file " + refusal.path + " is empty.";
    case RefusalRule::kChain:
      return "Not a firmware file: " + refusal.path + " is not a sound chunk chain: " +
             chain_fault_text(refusal.chain) + ".";
    case RefusalRule::kChunkMissing:
      return "Chunk missing: the box's " + chunk_label(refusal) + " is not in the file.";
    case RefusalRule::kChunkEndsChain:
      return "Chunk without length: the box's " + chunk_label(refusal) +
             " is the file's last chunk and ends the chain (next offset 0), so there is no length to send; a "
             "firmware file ends with the user database. A dump of a box's flash ends with whatever chunk is last "
             "and cannot be used as a firmware file as it is.";
    case RefusalRule::kMainCodeName:
      return "Name: the main code " + chunk_label(refusal) + " is named \"" + refusal.box_text +
             "\" in the box but \"" + refusal.file_text + "\" in the file.";
    case RefusalRule::kBootloaderVersion:
      return "Version: the bootloader " + chunk_label(refusal) + " is \"" + refusal.box_text +
             "\" in the box but \"" + refusal.file_text + "\" in the file; the first 8 characters must match.";
    case RefusalRule::kChunkSize:
      return "Size: " + chunk_label(refusal) + " takes " + hex32(refusal.file_length) + " bytes in the file, but the box has room for " +
             hex32(refusal.span) + ".";
  }
  return "";
}
