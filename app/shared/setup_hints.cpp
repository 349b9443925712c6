/*
 * Turns typed facts about a port that did not open, a handshake without an answer or a refused
 * firmware file into English sentences. For ports, the failure is sorted by error and the wording
 * comes from a hint function for that case. For files, the broken rule picks the sentence, and a
 * fault in the chunk chain is worded by a helper whose text is embedded in it. No state is kept
 * between calls. An empty result means there is nothing to add, so a caller can test for that
 * before printing.
 */
#include "app/shared/setup_hints.h"

#include <cstdio>
#include <cstring>

#include "app/shared/setup_hints_platform.h"

namespace {

constexpr char kListPortsCommandLine[] = "Run 'stbupgrade ports' to see the serial ports present.";
constexpr char kListPortsWizard[] = "Pick a port from the list on the Connect page.";
constexpr char kPermissionBitLetters[] = "rwxrwxrwx";
constexpr std::uint32_t kErasedWord = 0xFFFFFFFFu;  // what erased flash reads as

// Pads to eight digits, so 0x1A gives "0x0000001A". With the prefix and the terminating null that
// is 11 characters, which fits the buffer.
std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Returns a fragment without a closing period, because file_refusal_reason puts it after a colon
// and adds the period itself. Keep new fault texts in that form.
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
      // An all-ones id gets its own sentence, since it points to a dump that ran on into unused
      // flash rather than to a file of another kind. The id is left out there because it would say
      // nothing more.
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

// The parenthesis opened with the id is closed at the return, so the name can be left out when
// empty: "chunk 2 (id 0x00000010)" or "chunk 2 (id 0x00000010, "abc")".
std::string chunk_label(const FileRefusal& refusal) {
  std::string label = "chunk " + std::to_string(refusal.chunk_index) + " (id " + hex32(refusal.chunk.id);
  const std::string name = chunk_text(refusal.chunk.name);
  if (!name.empty()) label += ", \"" + name + "\"";
  return label + ")";
}

}  // namespace

std::string where_to_find_ports(FrontEnd front_end) {
  return front_end == FrontEnd::kCommandLine ? kListPortsCommandLine : kListPortsWizard;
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
    // A missing path lands here too, so default DeviceFacts give "?---------".
    default:
      text = "?";
      break;
  }
  for (int bit = 0; bit < 9; ++bit) {
    // The mask starts at the owner's read bit and moves one place right per turn, in step with the
    // letters. Mode 0660 sets bits 0, 1, 3 and 4, giving "rw-rw----".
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
      // Permission is tested before absence: a refused open keeps the permission advice even when
      // the facts say kMissing.
      if (is_permission_error(failure.system_error)) return permission_hint(device, facts);
      // Either source is enough. The facts are gathered after the open failed, so a device
      // unplugged in between still gets the missing-device advice.
      if (is_missing_error(failure.system_error) || facts.kind == DeviceKind::kMissing) {
        return missing_hint(front_end, device);
      }
      return "";
    // Listed one by one instead of under a default, so that compilers which check enum switches
    // can point out a new error that has no case here.
    case PortOpenError::kNone:
    case PortOpenError::kLineSettings:
    case PortOpenError::kSpeed:
    case PortOpenError::kBadAddress:
    case PortOpenError::kNoServer:
    case PortOpenError::kServerLine:
    case PortOpenError::kNotOffered:
      break;
  }
  return "";
}


std::string assumed_version_hint(std::uint32_t assumed_version) {
  // Picks both the version named and the opposite value to try: 0x20 reads as 2.0 and suggests
  // TransferFormat2=0, while 0x10 reads as 1.0 and suggests TransferFormat2=1.
  const bool as_two = assumed_version >= 0x20;
  return std::string("This bootloader reports no protocol version, so it was driven as version ") +
         (as_two ? "2.0 (TransferFormat2=1 in the settings file, the default)" : "1.0 (TransferFormat2=0 in the settings file)") +
         ". If it is a version " + (as_two ? "1.x" : "2.0") + " bootloader, set TransferFormat2=" + (as_two ? "0" : "1") +
         " in the settings file and try again.";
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
    // The reason follows the path directly, so it has to be worded as a predicate, such as "cannot
    // be read", without its own period.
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
  // Reached just for a value outside the enumeration, as the listed rules all return above.
  return "";
}
