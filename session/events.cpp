/*
 * Maps the session's steps and a chunk's verdict to string literals, so a caller can keep the
 * pointer and must not free it.
 */
#include "session/events.h"

const char* session_step_name(SessionStep step) {
  switch (step) {
    case SessionStep::kNone:
      // kNone still gets a name, because a run can fail in the checks that come before its first
      // step.
      return "prepare";
    case SessionStep::kOpenPort:
      return "open port";
    case SessionStep::kHandshake:
      return "handshake";
    case SessionStep::kReadLayout:
      return "read layout";
    case SessionStep::kSendAddress:
      return "send address";
    case SessionStep::kSendChunk:
      return "send chunk";
    case SessionStep::kMoveChunk:
      return "move chunk";
    case SessionStep::kSkipChunk:
      return "skip chunk";
    case SessionStep::kBurn:
      return "burn";
    case SessionStep::kReboot:
      return "reboot";
    case SessionStep::kDump:
      return "dump";
    case SessionStep::kVerify:
      return "verify";
  }
  // Neither switch has a default, so a compiler can warn about a new enumerator without a name;
  // this return serves values outside the enum.
  return "unknown";
}

const char* chunk_verdict_name(ChunkVerdict verdict) {
  switch (verdict) {
    case ChunkVerdict::kMatch:
      return "match";
    case ChunkVerdict::kDiffers:
      return "differs";
    case ChunkVerdict::kKept:
      return "kept";
  }
  return "unknown";
}
