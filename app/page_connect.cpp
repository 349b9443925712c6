#include "app/page_connect.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QRadioButton>
#include <algorithm>
#include <array>

#include "app/log_view.h"
#include "app/pictures.h"
#include "app/resource_ids.h"
#include "app/wizard_sheet.h"
#include "session/port_choice.h"
#include "session/session.h"

namespace {

constexpr char kBanner[] = ":*:*:*:*:*:*:*:*:   STB Upgrade 2.0.0   :*:*:*:*:*:*:*:*:";
constexpr char kPowerOff[] = "Power off your STB";
// Room beside the longest item in the drop-down: the item's padding and a scroll bar.
constexpr int kDropDownMarginDlu = 16;
constexpr std::array<const char*, 13> kBaudItems = {"110",   "300",   "600",   "1200",  "2400",  "4800",  "9600",
                                                    "14400", "19200", "38400", "56000", "57600", "115200"};
struct ParityItem {
  const char* text;
  int code;
};
constexpr std::array<ParityItem, 5> kParityItems = {
    {{"None", kParityNone}, {"Even", kParityEven}, {"Odd", kParityOdd}, {"Mark", kParityMark}, {"Space", kParitySpace}}};

QLabel* MakeLabel(const char* text) { return new QLabel(QString::fromUtf8(text)); }

}  // namespace

int CPageConnect::ParityCodeOfIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kParityItems.size())) return -1;
  return kParityItems[static_cast<std::size_t>(index)].code;
}

int CPageConnect::ParityIndexOfCode(int code) {
  for (std::size_t i = 0; i < kParityItems.size(); ++i) {
    if (kParityItems[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

CPageConnect::CPageConnect(tk::WizardSheet* sheet, Session& session)
    : PropertyPage(res::kDialogConnect, sheet), session_(session) {
  Place(new pictures::PictureControl(res::kBitmapConnect, this), 0, 48, 48, 208, 59);
  auto* banner = new QGroupBox(QString::fromUtf8(kBanner));
  banner->setAlignment(Qt::AlignHCenter);
  Place(banner, 0, 49, 3, 274, 41);

  Place(MakeLabel("Port"), 0, 55, 26, 17, 12);
  ports_ = new QComboBox;
  Place(ports_, res::kIdcPortList, 74, 24, 49, 12);
  connect(ports_, &QComboBox::currentTextChanged, ports_, &QWidget::setToolTip);
  Place(MakeLabel("Parity"), 0, 132, 24, 24, 12);
  parities_ = new QComboBox;
  for (const ParityItem& item : kParityItems) parities_->addItem(QString::fromUtf8(item.text));
  parities_->setEnabled(false);
  Place(parities_, res::kIdcParityList, 162, 24, 49, 12);
  Place(MakeLabel("Bits Rate"), 0, 220, 25, 41, 12);
  bauds_ = new QComboBox;
  for (const char* item : kBaudItems) bauds_->addItem(QString::fromUtf8(item));
  bauds_->setEnabled(false);
  Place(bauds_, res::kIdcBaudList, 262, 24, 49, 12);

  // The operation selector and the tool choice are never shown.
  QLabel* mode_label = MakeLabel("Operate Mode:");
  Place(mode_label, 0, 16, 149, 53, 8);
  operations_ = new QComboBox;
  operations_->addItems({QStringLiteral("Upgrade"), QStringLiteral("Data dump")});
  Place(operations_, res::kIdcOperationSelector, -61, 142, 136, 12);
  QLabel* tool_label = MakeLabel("STB Tool:");
  Place(tool_label, 0, 18, 162, 37, 8);
  const struct {
    int id;
    const char* text;
    int x;
    int y;
  } radios[] = {{res::kIdcRadioAuto, "Auto", 21, 165}, {res::kIdcRadioErom, "EROM", 23, 162},
                {res::kIdcRadioBootLoader, "Boot Loader", 10, 138}};
  for (const auto& r : radios) {
    auto* radio = new QRadioButton(QString::fromUtf8(r.text));
    Place(radio, r.id, r.x, r.y, 40, 10);
    radio->hide();
  }
  for (QWidget* hidden : {static_cast<QWidget*>(mode_label), static_cast<QWidget*>(operations_),
                          static_cast<QWidget*>(tool_label)}) {
    hidden->hide();
  }

  status_ = new QLabel;
  Place(status_, res::kIdcStatusLine, 128, 123, 196, 8);
  status_->hide();
  log_ = new LogView(LogView::Scrolling::kBarless);
  Place(log_, res::kIdcLog, 52, 136, 268, 55);

  // The log's place, free until Connect: room for the demo's two lines, a
  // long folder name wrapped, and the settings' notes below them.
  note_ = new QLabel;
  Place(note_, 0, 52, 136, 268, 55);
  note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note_->setWordWrap(true);
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_->hide();
}

void CPageConnect::SetNote(const QString& text) {
  note_->setText(text);
  note_->setToolTip(text);
  note_->setVisible(!text.isEmpty() && log_->isHidden());
}

// Measured with the font the drop-down draws in: the view's size hint is
// not known before the view is first shown.
int CPageConnect::LongestItemWidth() const {
  const QFontMetrics metrics(ports_->view()->font());
  int widest = 0;
  for (const PortItem& item : port_items_) widest = std::max(widest, metrics.horizontalAdvance(item.text));
  return widest;
}

void CPageConnect::FillPortList() {
  port_items_ = port_items(list_serial_ports(), port_items_added_devices());
  ports_->clear();
  for (const PortItem& item : port_items_) ports_->addItem(item.text);
  // The list is narrow; its drop-down shows device descriptions in full.
  ports_->view()->setMinimumWidth(LongestItemWidth() + Dlu().X(kDropDownMarginDlu));
  // A port above 32, or a device not present, leaves no item selected.
  ports_->setCurrentIndex(current_port_item(port_items_, session_.line));
  ports_->setToolTip(ports_->currentText());
}

bool CPageConnect::OnInitDialog() {
  FillPortList();
  bauds_->setCurrentIndex(bauds_->findText(QString::number(session_.line.baud)));
  parities_->setCurrentIndex(ParityIndexOfCode(session_.line.parity));
  if (auto* automatic = Item<QRadioButton>(res::kIdcRadioAuto)) automatic->setChecked(true);
  operations_->setCurrentIndex(kModeUpgrade);
  return true;
}

bool CPageConnect::OnSetActive() {
  tk::WizardSheet* sheet = GetParentSheet();
  sheet->EnableButton(res::kIdBack, false);
  sheet->EnableButton(res::kIdNext, true);
  sheet->EnableButton(res::kIdCancel, true);
  sheet->SetButtonText(res::kIdBack, QStringLiteral("< Back"));
  sheet->SetButtonText(res::kIdNext, QStringLiteral("Connect"));
  sheet->SetButtonText(res::kIdCancel, QStringLiteral("Exit"));
  status_->setText(QString::fromUtf8(kPowerOff));
  status_->show();
  log_->hide();
  note_->setVisible(!note_->text().isEmpty());
  return true;
}

void CPageConnect::StoreLineSettings() {
  const int port = ports_->currentIndex();
  if (port >= 0 && port < static_cast<int>(port_items_.size())) {
    apply_port_choice(session_.line, port_items_[static_cast<std::size_t>(port)].choice);
  }
  if (bauds_->currentIndex() >= 0) session_.line.baud = bauds_->currentText().toInt();
  if (parities_->currentIndex() >= 0) session_.line.parity = ParityCodeOfIndex(parities_->currentIndex());
  if (operations_->currentIndex() >= 0) session_.mode = operations_->currentIndex();
}

int CPageConnect::OnWizardNext() {
  if (session_.thread_state() == ThreadState::kConnecting) {
    session_.RequestCancel();
    return tk::kWizardStay;
  }
  GetParentSheet()->SetButtonText(res::kIdNext, QStringLiteral("Cancel"));
  StoreLineSettings();
  status_->clear();
  status_->show();
  note_->hide();
  log_->show();
  log_->Clear();
  session_.StartConnect();
  return tk::kWizardStay;
}

void CPageConnect::OnCancel() { GetParentSheet()->SendMessage(tk::MakeMessage(tk::kWmClose)); }

bool CPageConnect::PreTranslateMessage(const tk::Message& message) {
  switch (message.message) {
    case tk::kWmKeyDown:
      if (message.wparam != tk::kVkEscape) return false;
      GetParentSheet()->PostMessage(tk::MakeMessage(tk::kWmClose));
      return true;
    case WM_STATUS_LINE:
      status_->setText(QString::fromStdString(message.text));
      log_->Append(QString::fromStdString(message.text) + QStringLiteral("\r\n"));
      return true;
    case WM_LOG_TEXT:
      log_->Append(QString::fromStdString(message.text));
      return true;
    default:
      return false;
  }
}
