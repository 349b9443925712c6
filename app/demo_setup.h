#pragma once
// The wizard's demo: a virtual box and a matching newer firmware file in a
// private folder, so the whole wizard can be walked without hardware. The box
// runs where the platform lets it (demo_line.h). Everything goes away with
// this object.
#include <filesystem>
#include <memory>
#include <string>

class DemoLine;
class Session;

class DemoSetup {
 public:
  DemoSetup();
  ~DemoSetup();
  DemoSetup(const DemoSetup&) = delete;
  DemoSetup& operator=(const DemoSetup&) = delete;

  // Makes the folder, writes the firmware file and starts the box for
  // `session`, which outlives this object; false with `error` set on failure.
  bool Start(Session& session, std::string* error);

  std::string Folder() const { return folder_.string(); }
  std::string FirmwarePath() const;
  // A settings file of the demo's own, so the user's settings keep their port.
  std::string SettingsPath() const;
  std::string DevicePath() const;
  // Tells the user where the box and the file are.
  std::string Note() const;
  // Removes the folder and its files now, for a way out of the program that
  // skips destructors.
  void RemoveFolder();

 private:
  std::filesystem::path folder_;
  std::unique_ptr<DemoLine> line_;
};
