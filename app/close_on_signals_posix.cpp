/*
 * Turns SIGINT, SIGTERM and SIGHUP into a close message for the wizard by way of a pipe. The
 * handler only writes a byte; the Qt event loop then finds the reading end readable, and the
 * notifier's slot drains it and posts the message, so the toolkit is never touched from inside a
 * signal handler. The handler finds the pipe through one process-wide variable, so one object at a
 * time can listen.
 */
#include "app/close_on_signals.h"

#include "app/toolkit/message.h"
#include "app/toolkit/qt/qt_windows.h"
#include "app/toolkit/wizard_sheet.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The pipe's writing end for the handler; -1 while nobody listens.
std::atomic<int> signal_pipe{-1};

// Only what is safe in a handler: one byte into the pipe.
void on_signal(int) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved_errno = errno;
  const int fd = signal_pipe.load();
  const char byte = 1;
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

struct CloseOnSignals::Caught {
  int fds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier;
  std::array<struct sigaction, kSignals.size()> previous{};
};

CloseOnSignals::CloseOnSignals(tk::WizardSheet& sheet) : caught_(std::make_unique<Caught>()) {
  if (::pipe2(caught_->fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  const int read_fd = caught_->fds[0];
  caught_->notifier = std::make_unique<QSocketNotifier>(read_fd, QSocketNotifier::Read);
  QObject::connect(caught_->notifier.get(), &QSocketNotifier::activated, tkqt::WidgetOf(sheet), [read_fd, &sheet] {
    char byte = 0;
    // Takes every waiting byte, so signals that pile up post one close; O_NONBLOCK ends the loop
    // once the pipe is empty.
    while (::read(read_fd, &byte, 1) > 0) {
    }
    sheet.PostMessage(tk::MakeMessage(tk::kWmClose));
  });
  signal_pipe = caught_->fds[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &caught_->previous[i]);
}

CloseOnSignals::~CloseOnSignals() {
  if (caught_->fds[0] < 0) return;
  // The old handlers return before the pipe closes, so a late signal cannot write to a closed
  // descriptor.
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &caught_->previous[i], nullptr);
  signal_pipe = -1;
  caught_->notifier.reset();
  for (int fd : caught_->fds) ::close(fd);
}
