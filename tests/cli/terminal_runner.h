#pragma once
// Runs the built stbupgrade with standard input on a pseudo-terminal of a
// chosen width, as someone at a terminal would; standard output and standard
// error each go to that terminal or to one pipe that both may share. The test
// can type into the terminal and watch either side.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/cli/program_runner.h"

namespace cli_test {

enum class Stream { kTerminal, kPipe };

struct TerminalSetup {
  int columns = 80;
  Stream out = Stream::kTerminal;
  Stream err = Stream::kTerminal;
};

class TerminalProgram {
 public:
  TerminalProgram(const std::vector<std::string>& arguments, const TerminalSetup& setup);
  ~TerminalProgram();  // kills a child that is still running
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads until `where` holds `text`; false when the program ended or the
  // deadline passed first. Whatever the other side had by then is read too.
  bool WaitFor(Stream where, const std::string& text, std::chrono::milliseconds deadline = kProgramDeadline);
  // Keys typed at the terminal.
  void Type(const std::string& text);
  // Reads everything to the end and reaps the child; its exit code (-1: did not exit normally).
  int Finish();

  // What the terminal showed (with the terminal's "\r\n" line ends and echo).
  const std::string& terminal() const { return terminal_; }
  const std::string& pipe() const { return pipe_; }
  const std::string& text_of(Stream where) const { return where == Stream::kTerminal ? terminal_ : pipe_; }

 private:
  // One round of reading; false when both sides are closed.
  bool Pump(std::chrono::milliseconds wait);
  // Reads what is there already, without waiting.
  void Drain();

  pid_t pid_ = -1;
  int master_fd_ = -1;
  int pipe_fd_ = -1;
  std::string terminal_;
  std::string pipe_;
};

}  // namespace cli_test
