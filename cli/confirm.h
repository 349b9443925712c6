#pragma once
// The questions the command line asks before it writes: the confirmation
// before an upgrade writes to a box, and before a dump replaces a file.
#include <optional>
#include <string>
#include <vector>

#include "session/dump_output.h"

enum class Answer { Yes, No, Interrupted };

// Whether standard input is a terminal, so that someone can answer.
bool stdin_is_terminal();

// "Proceed? [y/N] " on standard error (on standard output when only that is
// a terminal), after everything written to standard output so far; the
// answer from standard input. Ctrl-C while waiting is Interrupted.
Answer ask_to_proceed();

// What a dump does about a target of `kind`: an existing regular file (the
// box's original firmware kept from before, perhaps) is never replaced
// unasked. Devices, FIFOs, standard output and new files are written.
enum class ReplaceChoice { kWrite, kAsk, kRefuse };
ReplaceChoice replace_choice(DumpTargetKind kind, bool force, bool can_ask);

// Decides, before anything connects, whether a dump may write `outs` (one
// file per box): with `force`, or when each existing file is new or the
// person at the terminal agrees to replace those that exist. Empty when the
// dump may go ahead; else the exit code to stop with (1 refused, 130 Ctrl-C
// at the question), the reason said on standard error and no file touched.
std::optional<int> stop_before_replacing(const std::vector<std::string>& outs, bool force);
