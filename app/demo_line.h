#pragma once
// The demo's virtual box on the line the platform offers: a pseudo-terminal
// the session opens like any serial port (demo_line_posix.cpp), or, where
// there is none, the box served in-process through the link's byte-stream
// seam (demo_line_win32.cpp).
#include <memory>
#include <string>

#include "emulator/virtual_box.h"

class Session;

class DemoLine {
 public:
  explicit DemoLine(emu::BoxOptions options);
  // Takes the box off the session's line.
  ~DemoLine();
  DemoLine(const DemoLine&) = delete;
  DemoLine& operator=(const DemoLine&) = delete;

  // Starts the box for `session`; false with `error` set on failure.
  bool Start(Session& session, std::string* error);
  // The port the wizard offers for the box.
  std::string DevicePath() const;
  // Where the box waits, in words for the demo's note.
  std::string Where() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
