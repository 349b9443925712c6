#pragma once
// The wizard's demo: a virtual box on a pseudo-terminal and a matching newer
// firmware file in a private folder, so the whole wizard can be walked
// without hardware. Everything goes away with this object.
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace emu {
class PtyBox;
}  // namespace emu

class DemoSetup {
 public:
  DemoSetup();
  ~DemoSetup();
  DemoSetup(const DemoSetup&) = delete;
  DemoSetup& operator=(const DemoSetup&) = delete;

  // Starts the box and writes the firmware file; false with `error` set on failure.
  bool Start(QString* error);

  QString Folder() const { return folder_.path(); }
  QString FirmwarePath() const;
  // A settings file of the demo's own, so the user's settings keep their port.
  QString SettingsPath() const;
  std::string DevicePath() const;
  // One line telling the user where the box and the file are.
  QString Note() const;
  // Removes the folder and its files now, for a way out of the program that
  // skips destructors.
  void RemoveFolder();

 private:
  QTemporaryDir folder_;
  std::unique_ptr<emu::PtyBox> box_;
};
