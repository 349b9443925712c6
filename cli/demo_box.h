#pragma once
// The demo's virtual box. On Linux it runs on a pseudo-terminal that the
// session opens like any serial port; Windows has none, so there the box is
// served in-process through the link's byte-stream seam, in real time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/virtual_box.h"

class SessionDriver;

class DemoBox {
 public:
  explicit DemoBox(emu::BoxOptions options);
  ~DemoBox();
  DemoBox(const DemoBox&) = delete;
  DemoBox& operator=(const DemoBox&) = delete;

  // False with the reason in start_problem().
  bool Start();
  std::string start_problem() const;
  // What the session's port is named: the pseudo-terminal's path, or a name
  // that says where the box runs.
  std::string port() const;
  // Puts the box on the driver's line once the session is open.
  void Serve(SessionDriver& driver);
  // The box's flash; only once the session has ended.
  std::vector<std::uint8_t> Flash();

  // Said before the commands that start the kept box with emulate: nothing
  // where emulate runs, else where it does.
  static const char* kept_files_note();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
