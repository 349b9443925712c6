#pragma once
// Runs the built stbupgrade as a child process: arguments in, standard output,
// standard error and exit code out. Standard input is /dev/null, so the
// program never has a terminal. A running child can be watched for a text and
// sent a signal.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct ProgramResult {
  int exit_code = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

// Safety net only: a healthy run ends long before this.
constexpr std::chrono::seconds kProgramDeadline{90};

class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& arguments);
  // Runs `command` (the program's path first) instead of the built program.
  RunningProgram(const std::vector<std::string>& command, const std::vector<std::string>& arguments);
  ~RunningProgram();  // kills a child that is still running
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads output until standard output holds `text`; false when the program
  // ended or the deadline passed first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline = kProgramDeadline);
  // The same for standard error, where progress and log lines go.
  bool WaitForError(const std::string& text, std::chrono::milliseconds deadline = kProgramDeadline);
  void Signal(int signal_number);
  // Reads everything to the end and reaps the child.
  ProgramResult Finish();

  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }

 private:
  // One round of reading from both pipes; false when both are closed.
  bool Pump(std::chrono::milliseconds wait);
  bool WaitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds deadline);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  ProgramResult result_;
};

// Runs the program to its end.
ProgramResult run_program(const std::vector<std::string>& arguments);
// The same as the ordinary user (when the tests run as root), from a copy of
// the program that user can reach wherever the build lies.
ProgramResult run_program_as_user(const std::vector<std::string>& arguments);
