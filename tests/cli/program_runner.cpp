/*
 * Starts a child with its standard output and standard error on two pipes, gathers what it writes
 * in result_, and turns its end into an exit code. The waiting methods and Finish all read through
 * Pump into the same two strings, so text read while waiting for one stream is kept for later
 * searches and for the final result. pid_ is above zero only while there is a child to signal or
 * reap. Finish therefore comes last: it reaps the child and clears pid_, after which Signal does
 * nothing.
 */
#include "tests/cli/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/cli/child_output.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

extern char** environ;

RunningProgram::RunningProgram(const std::vector<std::string>& arguments)
    : RunningProgram(std::vector<std::string>{STBUPGRADE_PROGRAM}, arguments) {}

RunningProgram::RunningProgram(const std::vector<std::string>& command, const std::vector<std::string>& arguments) {
  int out_pipe[2];
  int err_pipe[2];
  // On this early return pid_ stays -1, which started() reports as false.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    // The first pipe is not in the members yet, so the destructor would not close it.
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not inherit close-on-exec, so the child keeps its standard streams
  // while the original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);

  pid_ = cli_test::spawn_child(command, arguments, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the pipes would never reach their end and Finish would run
  // into its deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

RunningProgram::~RunningProgram() {
  // After Finish pid_ is -1, so a number the system may have given to another process is not
  // killed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  cli_test::close_fd(out_fd_);
  cli_test::close_fd(err_fd_);
}

bool RunningProgram::Pump(std::chrono::milliseconds wait) {
  return cli_test::pump_two(out_fd_, result_.out, err_fd_, result_.err, wait);
}

bool RunningProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  return WaitFor(result_.out, text, deadline);
}

bool RunningProgram::WaitForError(const std::string& text, std::chrono::milliseconds deadline) {
  return WaitFor(result_.err, text, deadline);
}

// `stream` refers to a string in result_ that Pump extends, so each pass searches the new text
// too. Text that had arrived before the call counts at once.
bool RunningProgram::WaitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (stream.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    // The round that finds both pipes closed may also have brought the last text, hence one more
    // search.
    if (!Pump(std::chrono::milliseconds(100))) return stream.find(text) != std::string::npos;
  }
  return true;
}

void RunningProgram::Signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

ProgramResult RunningProgram::Finish() {
  const auto until = std::chrono::steady_clock::now() + kProgramDeadline;
  // Reading comes before waitpid: a child blocked on a full pipe would not exit until someone
  // emptied it.
  while (Pump(std::chrono::milliseconds(100))) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      result_.err += "\n[killed by the test: no end within the deadline]\n";
      break;
    }
  }
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
    // A child ended by a signal, such as the SIGKILL above, gives -1.
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_ = -1;
  // In a sanitizer build the program reports there; a failure it causes must
  // not pass for the failure a test expects.
  const bool sanitizer_report = result_.err.find("Sanitizer") != std::string::npos ||
                                result_.err.find("runtime error:") != std::string::npos;
  EXPECT_FALSE(sanitizer_report) << result_.err;
  return result_;
}

ProgramResult run_program(const std::vector<std::string>& arguments) {
  RunningProgram program(arguments);
  return program.Finish();
}

namespace {

// A copy of the program in a folder of its own that every user may enter:
// the build folder may lie where the ordinary user cannot.
class ProgramCopy {
 public:
  ProgramCopy() {
    std::string pattern = (std::filesystem::temp_directory_path() / "stbupgrade-copy-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's, so it needs the string's own buffer.
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    const std::filesystem::path copy = folder_ / "stbupgrade";
    std::error_code error;
    std::filesystem::copy_file(STBUPGRADE_PROGRAM, copy, error);
    // mkdtemp makes the folder for its owner alone; 0755 lets other users enter it.
    std::filesystem::permissions(folder_, std::filesystem::perms(0755), error);
    std::filesystem::permissions(copy, std::filesystem::perms(0755), error);
    // An empty path_ is how run_program_as_user learns that no copy could be made.
    if (!error) path_ = copy.string();
  }
  ~ProgramCopy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace

ProgramResult run_program_as_user(const std::vector<std::string>& arguments) {
  // Made on the first call, shared by later ones and removed when the test process exits normally.
  static const ProgramCopy copy;
  EXPECT_FALSE(copy.path().empty()) << "no copy of the program for the ordinary user";
  RunningProgram program({AS_ORDINARY_USER_PROGRAM, copy.path()}, arguments);
  return program.Finish();
}
