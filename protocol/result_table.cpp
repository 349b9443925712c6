/*
 * Turns a result code into a line of text for the log. stb_error_text walks a constant table from
 * the top, copies the text of the first matching entry into the caller's buffer and ends it with
 * CR, LF and NUL. It takes no buffer size, so a compile-time pass over the same table proves that
 * each text fits kResultTextSize.
 */
#include <array>
#include <cstring>

#include "protocol/protocol.h"

namespace {

struct ResultEntry {
  ErrorCode code;
  const char* text;
};

// Two codes, kErrCancelled and kErrCancelledAlt, share this text, so the text alone does not tell
// which one was returned.
constexpr const char kCancelledText[] = "User canceled the operate";

// Searched from the top; the order is kept as the bootloader family defines it.
constexpr std::array<ResultEntry, 52> kResultTable{{
    {kOk, "Success!"},
    {kErrGeneric, "Generic error!"},
    {kErrCannotConnectPort, "Can not connect serial port!"},
    {kErrSendData, "Send data error!"},
    {kErrEchoMismatch, "Return command not equal to send command!"},
    {kErrSendCommand, "Send command error!"},
    {kErrCancelled, kCancelledText},
    {kErrNoTarget, "Target not connect or target is error status!"},
    {kErrReadTimeout, "Time out when read data!"},
    {kErrCrcCheck, "CRC check error!"},
    {kErrTargetError, "Target return error when oprate!"},
    {kErrTargetUnrecognised, "Target return is not recognize!"},
    {kErrRetryOverrun, "Overrun retry times"},
    {kErrBurn, "Burn error!"},
    {kErrDumpLength, "Error dump len"},
    {kErrLoadSdramIni, "Load sdram ini file error!"},
    {kErrCannotOpenPort, "Can not open serial port!"},
    {kErrCancelledAlt, kCancelledText},
    {kErrOpenFile, "Open file error!"},
    {kErrMalloc, "Malloc memory error!"},
    {kErrReadFile, "Read file error!"},
    {kErrDump, "Dump error!"},
    {kErrComtest, "Command comtest error!"},
    {kErrReadData, "Read data error!"},
    {kErrSendPacketHead, "Send packet head error!"},
    {kErrSendPacketData, "Send Packet data error!"},
    {kErrSendPacketCrc, "Send packet data CRC error!"},
    {kErrNoPacket, "No Packet receive!"},
    {kErrReceivePacketHead, "Receive packet head error!"},
    {kErrPacketHeadCrc, "Check packet head CRC error!"},
    {kErrReceivePacketData, "Receive packet data error!"},
    {kErrPacketDataCrc, "Check packet data CRC error!"},
    {kErrPacketNotRecognised, "Packet not recognize!"},
    {kErrCommandNotRecognised, "Command not recognize!"},
    {kErrStbCompress, "STB compress transfer data error!"},
    {kErrStbNotAllData, "STB not receive all data!"},
    {kErrFileNotOpen, "File not open!"},
    {kErrReadFileData, "Read file data error!"},
    {kErrWriteFileData, "Write file data error!"},
    {kErrOutOfMemory, "Malloc memory error"},
    {kStbParameterError, "STB check command line parameter error!"},
    {kStbAddressOverflow, "STB set address  overflow!"},
    {kStbAddressNotInit, "STB address not init!"},
    {kStbChunkNotFound, "STB chunk not found!"},
    {kStbNothingToBurn, "STB nothing can burn!"},
    {kStbNotEnoughBuffer, "STB not enough buffer!"},
    {kStbNotDumpAll, "STB not dump all data!"},
    {kErrSendPacket, "Send Packet Error!Please Check serial port device"},
    {kErrCommandExecuted, "Command Executed"},
    {kErrBoxSilent, "The box stopped answering!"},
    {kErrBurnResultUnknown,
     "The box stopped answering during the burn: the result is unknown! Do not power off; wait, then run info to "
     "see what the box reports."},
    {kErrVerifyMismatch, "The flash differs from the file!"},
}};

// sizeof counts the closing NUL, so this is 3 bytes; both the size check and the copy rely on
// that.
constexpr char kLineEnd[] = "\r\n";

// Every text with its line end and NUL must fit the caller's buffer.
constexpr bool all_texts_fit() {
  // The array's length is fixed by hand. With fewer rows than that, the rest would hold a null
  // text, and reading through it is no constant expression, so the build stops.
  for (const ResultEntry& entry : kResultTable) {
    std::size_t length = 0;
    while (entry.text[length] != '\0') ++length;
    // For "Success!" this is 8 + 3 = 11 bytes; a text of exactly kResultTextSize - 3 characters
    // still passes.
    if (length + sizeof kLineEnd > static_cast<std::size_t>(kResultTextSize)) return false;
  }
  return true;
}
static_assert(all_texts_fit());

}  // namespace

// Returns 1 when a text was written, and 0 for a null buffer or a code without an entry. Nothing
// is written when it returns 0, so a caller must test the result or clear the buffer first.
// text_out must hold kResultTextSize bytes.
int stb_error_text(ErrorCode code, char* text_out) {
  if (text_out == nullptr) return 0;
  for (const ResultEntry& entry : kResultTable) {
    if (entry.code != code) continue;
    const std::size_t length = std::strlen(entry.text);
    std::memcpy(text_out, entry.text, length);
    std::memcpy(text_out + length, kLineEnd, sizeof kLineEnd);
    return 1;
  }
  return 0;
}
