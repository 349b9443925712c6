#include "app/demo_setup.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <vector>

#include "emulator/demo_firmware.h"
#include "emulator/virtual_box.h"

namespace {

constexpr std::uint32_t kDemoProtocolVersion = 0x31;
constexpr char kFirmwareName[] = "demo-firmware.bin";
constexpr char kSettingsName[] = "Upgrade.ini";

// The box runs 1.0.0; the file carries 2.0.0 of the same family and layout.
emu::SampleImage BoxImage() {
  emu::SampleImage image;
  image.main_version = "1.0.0";
  image.seed = 1;
  return image;
}

emu::SampleImage FileImage() {
  emu::SampleImage image;
  image.main_version = "2.0.0";
  image.seed = 2;
  return image;
}

}  // namespace

DemoSetup::DemoSetup() : folder_(QDir::tempPath() + QStringLiteral("/stbupgrade-gui-demo-XXXXXX")) {}

DemoSetup::~DemoSetup() = default;

QString DemoSetup::FirmwarePath() const { return folder_.filePath(QString::fromUtf8(kFirmwareName)); }

QString DemoSetup::SettingsPath() const { return folder_.filePath(QString::fromUtf8(kSettingsName)); }

std::string DemoSetup::DevicePath() const { return box_ ? box_->device_path() : std::string(); }

bool DemoSetup::Start(QString* error) {
  if (!folder_.isValid()) {
    *error = QStringLiteral("Cannot create a folder for the demo: %1").arg(folder_.errorString());
    return false;
  }
  const std::vector<std::uint8_t> firmware = emu::demo_firmware(FileImage());
  QFile file(FirmwarePath());
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char*>(firmware.data()), static_cast<qint64>(firmware.size())) !=
          static_cast<qint64>(firmware.size())) {
    *error = QStringLiteral("Cannot write %1: %2").arg(FirmwarePath(), file.errorString());
    return false;
  }
  file.close();

  emu::BoxOptions options;
  options.protocol_version = kDemoProtocolVersion;
  options.flash = emu::demo_firmware(BoxImage());
  box_ = std::make_unique<emu::PtyBox>(std::move(options));
  if (!box_->Start()) {
    box_.reset();
    *error = QStringLiteral("Cannot start the virtual box on a pseudo-terminal.");
    return false;
  }
  return true;
}

void DemoSetup::RemoveFolder() { folder_.remove(); }

QString DemoSetup::Note() const {
  return QStringLiteral("Demo: a virtual box waits on %1.\nFirmware file to choose: %2")
      .arg(QString::fromStdString(DevicePath()), FirmwarePath());
}
