/*
 * Puts yes-or-no questions to the person at the terminal and turns the reply, the end of input or
 * Ctrl-C into an Answer. The upgrade's confirmation and the dump's replace question share one ask,
 * so both use the same prompt stream, flushing and accepted words. Before a dump,
 * stop_before_replacing sorts the targets through replace_choice, then refuses or asks once for
 * all of them.
 */
#include "cli/confirm.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/interrupt.h"
#include "cli/run_result.h"

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

namespace {

// Where the person who answers reads: standard error, unless only standard
// output reaches the terminal (errors logged to a file); then the plan and
// the question share standard output.
std::FILE* prompt_stream() {
  if (isatty(STDERR_FILENO) != 1 && isatty(STDOUT_FILENO) == 1) return stdout;
  return stderr;
}

// `question` and " [y/N] "; only a yes is a yes.
Answer ask(const std::string& question) {
  std::FILE* out = prompt_stream();
  // What the question is about is out before the question, on any stream.
  std::fflush(stdout);
  std::fprintf(out, "%s [y/N] ", question.c_str());
  std::fflush(out);
  std::string line;
  // No line means end of input or a read that was broken off; without a pending interrupt that
  // counts as No. The newline ends the prompt's line.
  if (!std::getline(std::cin, line)) {
    std::fprintf(out, "\n");
    return interrupt_pending() ? Answer::Interrupted : Answer::No;
  }
  // An interrupt outranks the line that was read, even a "y".
  if (interrupt_pending()) return Answer::Interrupted;
  // The match is exact, with no trimming: "YES", " y" and an empty line are all No.
  return line == "y" || line == "Y" || line == "yes" || line == "Yes" ? Answer::Yes : Answer::No;
}

// Three names a, b, c become "a, b and c"; two become "a and b".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

Answer ask_to_proceed() { return ask("Proceed?"); }

ReplaceChoice replace_choice(DumpTargetKind kind, bool force, bool can_ask) {
  if (kind != DumpTargetKind::kReplaceFile || force) return ReplaceChoice::kWrite;
  return can_ask ? ReplaceChoice::kAsk : ReplaceChoice::kRefuse;
}

std::optional<int> stop_before_replacing(const std::vector<std::string>& outs, bool force) {
  const bool can_ask = stdin_is_terminal();
  std::vector<std::string> existing;
  ReplaceChoice choice = ReplaceChoice::kWrite;
  for (const std::string& out : outs) {
    const ReplaceChoice for_out = replace_choice(check_dump_target(out).kind, force, can_ask);
    if (for_out == ReplaceChoice::kWrite) continue;
    existing.push_back(out);
    // force and can_ask are the same for the whole loop, so the existing files all get the same
    // choice and keeping the last one loses nothing.
    choice = for_out;
  }
  if (existing.empty()) return std::nullopt;
  const bool one = existing.size() == 1;
  const std::string names = joined(existing);
  const std::string left = one ? "it is left as it is" : "they are left as they are";
  if (choice == ReplaceChoice::kRefuse) {
    std::fprintf(stderr, "Dump Error: %s %s already; %s. Give --force to replace %s.\n", names.c_str(),
                 one ? "exists" : "exist", left.c_str(), one ? "it" : "them");
    return kExitFailure;
  }
  // One answer covers all the files: there is no way to replace some and keep others.
  switch (ask(names + (one ? " exists already. Replace it?" : " exist already. Replace them?"))) {
    case Answer::Yes:
      return std::nullopt;
    case Answer::No:
      std::fprintf(stderr, "Dump not started: %s.\n", left.c_str());
      return kExitFailure;
    case Answer::Interrupted:
      break;
  }
  std::fprintf(stderr, "Dump cancelled: %s.\n", left.c_str());
  return kExitCancelled;
}
