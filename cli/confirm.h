#pragma once
// The confirmation before an upgrade writes to a box.

enum class Answer { Yes, No, Interrupted };

// Whether standard input is a terminal, so that someone can answer.
bool stdin_is_terminal();

// "Proceed? [y/N] " on standard error (on standard output when only that is
// a terminal), after everything written to standard output so far; the
// answer from standard input. Ctrl-C while waiting is Interrupted.
Answer ask_to_proceed();
