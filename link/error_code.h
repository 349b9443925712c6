#pragma once
// Result codes shared by every layer of the core. 0 is success; codes from
// 0x10000 are passed through unchanged from a packet-generation bootloader.
// The texts live in the protocol layer's result table.
#include <cstdint>

using ErrorCode = std::int32_t;

enum : ErrorCode {
  kOk = 0,
  kErrGeneric = 1,
  kErrCannotConnectPort = 2,
  kErrSendData = 3,
  kErrEchoMismatch = 4,
  kErrSendCommand = 5,
  kErrCancelled = 6,
  kErrNoTarget = 7,
  kErrReadTimeout = 8,
  kErrCrcCheck = 9,
  kErrTargetError = 10,
  kErrTargetUnrecognised = 11,
  kErrRetryOverrun = 12,
  kErrBurn = 13,
  kErrDumpLength = 14,
  kErrLoadSdramIni = 15,
  kErrCannotOpenPort = 16,
  kErrCancelledAlt = 17,
  kErrOpenFile = 18,
  kErrMalloc = 19,
  kErrReadFile = 20,
  kErrDump = 21,
  kErrComtest = 22,
  kErrReadData = 23,
  kErrSendPacketHead = 24,
  kErrSendPacketData = 25,
  kErrSendPacketCrc = 26,
  kErrNoPacket = 27,
  kErrReceivePacketHead = 28,
  kErrPacketHeadCrc = 29,
  kErrReceivePacketData = 30,
  kErrPacketDataCrc = 31,
  kErrPacketNotRecognised = 32,
  kErrCommandNotRecognised = 33,
  kErrStbCompress = 34,
  kErrStbNotAllData = 35,
  kErrFileNotOpen = 36,
  kErrReadFileData = 37,
  kErrWriteFileData = 38,
  kErrOutOfMemory = 39,
  kErrSendPacket = 40,
  kErrCompressorNotStarted = 41,  // has no entry in the result table
  kErrCommandExecuted = 42,
  // No valid reply for longer than the silence limit in the middle of a
  // transfer or a dump.
  kErrBoxSilent = 43,
  // The box went silent after the burn command reached it: the flash may be
  // old, new or half written.
  kErrBurnResultUnknown = 44,
  // A chunk read back from the box differs from what the file would put there.
  kErrVerifyMismatch = 45,

  kStbParameterError = 0x10000,
  kStbAddressOverflow = 0x10001,
  kStbAddressNotInit = 0x10002,
  kStbChunkNotFound = 0x10003,
  kStbNothingToBurn = 0x10004,
  kStbNotEnoughBuffer = 0x10005,
  kStbNotDumpAll = 0x10006,
};

// The last code the tool raises itself (below the bootloader's codes).
constexpr ErrorCode kLastToolCode = kErrVerifyMismatch;

// Codes at or above this come from the bootloader and end an exchange at once.
constexpr ErrorCode kFirstBootloaderCode = 0x10000;
