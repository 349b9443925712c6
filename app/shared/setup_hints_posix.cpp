// The advice on a port that does not open, in Linux's terms: device nodes,
// their owner, group and mode, udev rules.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/shared/setup_hints_platform.h"

namespace {

constexpr char kRejoinAfterGroupChange[] = ", then log in again";
// Octal: the group's read bit (040) and write bit (020) together.
constexpr unsigned kGroupReadWrite = 0060;

// Gives not_serial_hint its verb phrase, as in "/tmp/log is a regular file, not a serial port".
// kOther and kMissing leave the switch and share the last answer.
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

// For dialout this gives "sudo usermod -aG dialout $USER, then log in again". The -a keeps the
// user's other groups, which -G alone would replace; a running session keeps its old groups.
std::string join_group_command(const std::string& group) {
  return "sudo usermod -aG " + group + " $USER" + kRejoinAfterGroupChange;
}

// Root's group: whoever joins it gets root's rights over everything it
// owns. A device in it needs a group of its own instead.
bool is_root_group(const std::string& group) { return group == "root" || group == "0"; }

// A udev rule's KERNEL key matches the bare kernel name, so /dev/ttyUSB0 becomes ttyUSB0; a name
// without a slash stays whole.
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

}  // namespace

std::string permission_hint(const std::string& device, const DeviceFacts& facts) {
  std::string text = "Permission denied: " + device + " is " + owner_and_mode(facts) + ".";
  // Comes before the mode test: a root:root node with mode 0660 would otherwise lead to the advice
  // to join root's group.
  if (is_root_group(facts.group)) return text + own_group_advice(device);
  // Both bits must be set: 0660 leaves 0060 and passes; 0640 leaves 0040 and gets the advice to
  // change the mode as well.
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
// ENXIO and ENODEV can come from a node with no device behind it, ENOTDIR from a path that runs
// through something other than a folder.
bool is_missing_error(int error) { return error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTDIR; }

DeviceFacts gather_device_facts(const std::string& path) {
  DeviceFacts facts;
  struct stat info {};
  // stat follows symbolic links, so a link to a port reports the port's own kind, owner and mode.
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
  // Drops the file type and the set-id and sticky bits: 020660 becomes 0660.
  facts.mode = static_cast<unsigned>(info.st_mode & 0777);
  // Null when the id has no entry; its number then serves as the name. Groups are treated alike,
  // hence the "0" in is_root_group.
  const passwd* user = getpwuid(info.st_uid);
  facts.owner = user != nullptr ? user->pw_name : std::to_string(info.st_uid);
  const group* owner_group = getgrgid(info.st_gid);
  facts.group = owner_group != nullptr ? owner_group->gr_name : std::to_string(info.st_gid);
  return facts;
}

