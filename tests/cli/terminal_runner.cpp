/*
 * Runs the child on a pseudo-terminal whose master end the test keeps, with a pipe beside it for
 * the streams that are to bypass the terminal. Pump gathers both sides into terminal_ and pipe_,
 * and WaitFor, Drain and Finish are loops around it. A test waits for a text, types its answer and
 * then calls Finish, which reaps the child and clears pid_.
 */
#include "tests/cli/terminal_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/cli/child_output.h"

#include <cerrno>

extern char** environ;

namespace cli_test {
TerminalProgram::TerminalProgram(const std::vector<std::string>& arguments, const TerminalSetup& setup) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(setup.columns);
  int slave_fd = -1;
  if (openpty(&master_fd_, &slave_fd, nullptr, nullptr, &size) != 0) return;
  // openpty takes no close-on-exec flag, so both ends get it here; a child holding the master
  // would keep the terminal open.
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_fd, F_SETFD, FD_CLOEXEC);
  int pipe_ends[2] = {-1, -1};
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    // The master is a member already and is left to the destructor; the slave is known only here.
    close(slave_fd);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave_fd, STDIN_FILENO);
  // With both streams on the pipe they share one write end, so their texts arrive in the order
  // written.
  posix_spawn_file_actions_adddup2(&actions, setup.out == Stream::kTerminal ? slave_fd : pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, setup.err == Stream::kTerminal ? slave_fd : pipe_ends[1], STDERR_FILENO);

  pid_ = cli_test::spawn_child({STBUPGRADE_PROGRAM}, arguments, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child holds the terminal and the pipe now: their ends show when it has gone.
  close(slave_fd);
  // If neither stream uses the pipe, this leaves it without a writer: it is at its end at once and
  // pipe_ stays empty.
  close(pipe_ends[1]);
  pipe_fd_ = pipe_ends[0];
}

TerminalProgram::~TerminalProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_fd(master_fd_);
  close_fd(pipe_fd_);
}

bool TerminalProgram::Pump(std::chrono::milliseconds wait) {
  return cli_test::pump_two(master_fd_, terminal_, pipe_fd_, pipe_, wait);
}

void TerminalProgram::Drain() {
  std::size_t before;
  // Stops after a round that adds no bytes, or when both sides are closed.
  do {
    before = terminal_.size() + pipe_.size();
    if (!Pump(std::chrono::milliseconds(0))) return;
  } while (terminal_.size() + pipe_.size() != before);
}

bool TerminalProgram::WaitFor(Stream where, const std::string& text, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (text_of(where).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until || !Pump(std::chrono::milliseconds(100))) {
      return text_of(where).find(text) != std::string::npos;
    }
  }
  // The prompt may show on the terminal while the plan before it still lies unread in the pipe;
  // this fetches it, so a test can look at both.
  Drain();
  return true;
}

void TerminalProgram::Type(const std::string& text) {
  if (master_fd_ < 0) return;
  // The bytes arrive as keyboard input. In the terminal's usual line mode the program gets them
  // only after a line end, as in "n\n".
  const ssize_t written = write(master_fd_, text.data(), text.size());
  EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
}

int TerminalProgram::Finish() {
  const auto until = std::chrono::steady_clock::now() + kProgramDeadline;
  while (Pump(std::chrono::milliseconds(100))) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      ADD_FAILURE() << "killed by the test: no end within the deadline";
      break;
    }
  }
  int status = 0;
  int exit_code = -1;
  // Stays -1 when there was no child or a signal ended it.
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) exit_code = WEXITSTATUS(status);
  pid_ = -1;
  // In a sanitizer build the program reports there; such a report must not
  // pass for the behaviour a test expects.
  for (const std::string* text : {&terminal_, &pipe_}) {
    // Either side may carry standard error, depending on the setup, so both are searched.
    EXPECT_EQ(text->find("Sanitizer"), std::string::npos) << *text;
    EXPECT_EQ(text->find("runtime error:"), std::string::npos) << *text;
  }
  return exit_code;
}

}  // namespace cli_test
