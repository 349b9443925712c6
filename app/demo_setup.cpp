#include "app/demo_setup.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"
#include "image/chunk.h"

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

std::vector<std::uint8_t> demo_image(const emu::SampleImage& image) {
  std::vector<emu::ChunkSpec> chunks = emu::sample_chunks(image);
  const auto user_db = std::find_if(chunks.begin(), chunks.end(),
                                    [](const emu::ChunkSpec& c) { return c.id == kChunkIdUserDb; });
  if (user_db != chunks.end() && user_db + 1 != chunks.end()) {
    // The chunk that ended the chain keeps the room the user database had.
    chunks.back().span = user_db->span;
    emu::ChunkSpec last = *user_db;
    last.span = 0;
    chunks.erase(user_db);
    chunks.push_back(std::move(last));
  }
  return emu::build_chain(chunks);
}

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
  const std::vector<std::uint8_t> firmware = demo_image(FileImage());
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
  options.flash = demo_image(BoxImage());
  box_ = std::make_unique<emu::PtyBox>(std::move(options));
  if (!box_->Start()) {
    box_.reset();
    *error = QStringLiteral("Cannot start the virtual box on a pseudo-terminal.");
    return false;
  }
  return true;
}

QString DemoSetup::Note() const {
  return QStringLiteral("Demo: a virtual box waits on %1.\nFirmware file to choose: %2")
      .arg(QString::fromStdString(DevicePath()), FirmwarePath());
}
