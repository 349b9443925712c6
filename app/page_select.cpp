#include "app/page_select.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "app/log_view.h"
#include "app/pictures.h"
#include "app/resource_ids.h"
#include "app/toolkit_dialogs.h"
#include "app/file_filters.h"
#include "app/wizard_sheet.h"
#include "session/dump_output.h"
#include "session/file_check.h"
#include "session/firmware_family.h"
#include "session/session.h"

namespace {

constexpr int kColumnItem = 0;
constexpr int kColumnFile = 1;
constexpr int kColumnItemWidth = 170;
constexpr int kColumnFileWidth = 100;
constexpr int kRoleItemData = Qt::UserRole;
constexpr int kRoleImage = Qt::UserRole + 1;
constexpr char kAllChunk[] = "All Chunk";
constexpr char kSelectFileFirst[] = "Please select file first!";
constexpr char kUpgradeHint[] = "Double-click the row to choose the firmware file.";
constexpr char kDumpHint[] = "Double-click a row to choose the file to write.";
constexpr char kChosenFile[] = "File: %1";
constexpr char kEmptyFile[] = "%1 is empty: a firmware file holds at least one chunk.";

void EmptySlot(FileSelection& slot) {
  slot.path.clear();
  slot.file_offset = 0;
  slot.file_length = 0;
}

}  // namespace

FileSelection* CPageSelect::SlotOf(std::intptr_t item_data) const {
  const std::intptr_t slot = item_data + 1;
  if (slot < 0 || slot >= kSelectionSlots) return nullptr;
  return &session_.selections[slot];
}

int CPageSelect::UsedSlotCount() const { return session_.chunk_count() + 1; }

CPageSelect::CPageSelect(tk::WizardSheet* sheet, Session& session)
    : PropertyPage(res::kDialogSelect, sheet), session_(session) {
  Place(new pictures::PictureControl(res::kBitmapSelect, this), 0, 0, 0, 92, 193);
  list_ = new QTreeWidget;
  Place(list_, res::kIdcChunkList, 126, 21, 203, 66);
  operation_ = new QLabel(QStringLiteral("Operate: Upgrade"));
  Place(operation_, res::kIdcOperationLine, 128, 7, 201, 8);
  description_ = new QPlainTextEdit;
  description_->setReadOnly(true);
  Place(description_, res::kIdcDescription, 126, 99, 203, 56);
  // In the free strips above and below the description.
  file_hint_ = new QLabel;
  Place(file_hint_, res::kIdcFileHint, 126, 89, 203, 8);
  chosen_file_ = new QLabel;
  Place(chosen_file_, res::kIdcChosenFile, 126, 159, 203, 8);

  list_->setColumnCount(2);
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setUniformRowHeights(true);
  list_->setIconSize(QSize(res::kRowImageSize, res::kRowImageSize));
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnDblclkChunkList(); });
  connect(list_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { OnRclickChunkList(list_->viewport()->mapToGlobal(pos)); });
}

bool CPageSelect::OnInitDialog() {
  list_->setColumnWidth(kColumnItem, kColumnItemWidth);
  list_->setColumnWidth(kColumnFile, kColumnFileWidth);
  images_[res::kRowImageNoFile] = pictures::RowImage(res::kRowImageNoFile);
  images_[res::kRowImageFileChosen] = pictures::RowImage(res::kRowImageFileChosen);
  return true;
}

bool CPageSelect::OnSetActive() {
  tk::WizardSheet* sheet = GetParentSheet();
  sheet->EnableButton(res::kIdBack, true);
  sheet->EnableButton(res::kIdNext, false);
  sheet->EnableButton(res::kIdCancel, true);
  sheet->SetButtonText(res::kIdBack, QStringLiteral("< Back"));
  sheet->SetButtonText(res::kIdNext, QStringLiteral("Next >"));
  sheet->SetButtonText(res::kIdCancel, QStringLiteral("Exit"));

  const bool dump = session_.mode == kModeDump;
  operation_->setText(QStringLiteral("Operate:") + (dump ? QStringLiteral(" Dump") : QStringLiteral(" Upgrade")));
  operation_->show();
  session_.ResetSelections();
  list_->clear();

  const FirmwareFamily family = detect_firmware_family(session_.chunk_list);
  description_->setPlainText(LogView::FromPlatformText(QString::fromStdString(family.description)));
  if (!family.row_label.empty()) InsertRow(0, QString::fromStdString(family.row_label));
  if (dump) {
    InsertRow(0, QString::fromUtf8(kAllChunk));
  } else if (QTreeWidgetItem* first = Row(0)) {
    first->setText(kColumnFile, QString());
  }
  if (QTreeWidgetItem* first = Row(0)) first->setData(kColumnItem, kRoleItemData, QVariant::fromValue<qint64>(-1));
  file_hint_->setText(RowCount() == 0 ? QString() : QString::fromUtf8(dump ? kDumpHint : kUpgradeHint));
  ShowChosenFile();
  return true;
}

void CPageSelect::ShowChosenFile() {
  QString path;
  for (int i = 0; i < UsedSlotCount() && path.isEmpty(); ++i) path = QString::fromStdString(session_.selections[i].path);
  if (path.isEmpty()) {
    chosen_file_->clear();
    chosen_file_->setToolTip(QString());
    return;
  }
  // A long path loses its middle, not its file name; the tooltip has it whole.
  const QString full = QString::fromUtf8(kChosenFile).arg(path);
  chosen_file_->setText(chosen_file_->fontMetrics().elidedText(full, Qt::ElideMiddle, chosen_file_->contentsRect().width()));
  chosen_file_->setToolTip(path);
}

bool CPageSelect::RefuseEmptyFile(const QString& path) {
  const QFileInfo file(path);
  if (!file.isFile() || file.size() != 0) return false;
  for (int i = 1; i < UsedSlotCount(); ++i) session_.selections[i].Clear();
  tk::MessageBox(this, QString::fromUtf8(kEmptyFile).arg(path));
  return true;
}

QTreeWidgetItem* CPageSelect::InsertRow(int index, const QString& label) {
  auto* item = new QTreeWidgetItem;
  item->setText(kColumnItem, label);
  item->setData(kColumnItem, kRoleItemData, QVariant::fromValue<qint64>(0));
  SetRowImage(item, res::kRowImageNoFile);
  list_->insertTopLevelItem(index, item);
  return item;
}

void CPageSelect::SetRowImage(QTreeWidgetItem* item, int image) {
  item->setIcon(kColumnItem, images_[image]);
  item->setData(kColumnItem, kRoleImage, image);
}

QTreeWidgetItem* CPageSelect::Row(int row) const {
  if (row < 0 || row >= list_->topLevelItemCount()) return nullptr;
  return list_->topLevelItem(row);
}

int CPageSelect::RowCount() const { return list_->topLevelItemCount(); }
QString CPageSelect::RowLabel(int row) const { return Row(row) ? Row(row)->text(kColumnItem) : QString(); }
QString CPageSelect::RowFile(int row) const { return Row(row) ? Row(row)->text(kColumnFile) : QString(); }
int CPageSelect::RowImage(int row) const { return Row(row) ? Row(row)->data(kColumnItem, kRoleImage).toInt() : -1; }
std::intptr_t CPageSelect::RowData(int row) const {
  return Row(row) ? static_cast<std::intptr_t>(Row(row)->data(kColumnItem, kRoleItemData).toLongLong()) : 0;
}

void CPageSelect::SelectRow(int row) {
  list_->clearSelection();
  if (QTreeWidgetItem* item = Row(row)) {
    item->setSelected(true);
    list_->setCurrentItem(item);
  }
}

int CPageSelect::selected_row() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return -1;
  const int row = list_->indexOfTopLevelItem(selected.constFirst());
  return row < RowCount() ? row : -1;
}

std::intptr_t CPageSelect::first_row_with_file() const {
  for (int row = 0; row < RowCount(); ++row) {
    if (!RowFile(row).isEmpty()) return RowData(row);
  }
  return 0;
}

bool CPageSelect::choose_file_for_row(int row) {
  if (Row(row) == nullptr) return false;
  const std::intptr_t data = RowData(row);
  const std::intptr_t holder = first_row_with_file();
  // While the whole-flash row holds a file no other row can take one.
  if (holder < 0 && data != holder) return false;

  std::uint32_t chunk_id = 0;
  const ChunkList& chunks = session_.chunk_list;
  if (data >= 0 && static_cast<std::uint32_t>(data) < chunks.count) chunk_id = chunks.chunks[data].id;
  std::string extension;
  std::string filter;
  file_filter_for_chunk(chunk_id, extension, filter);

  const bool dump = session_.mode == kModeDump;
  tk::FileDialogRequest request;
  request.save = dump;
  request.default_suffix = QString::fromStdString(extension);
  request.name_filters = tk::NameFiltersFromPairs(filter);
  request.directory = tk::FileDialogDirectory();
  const QString path = tk::RunFileDialog(this, request);
  if (path.isEmpty()) return false;

  if (dump) {
    FileSelection* slot = SlotOf(data);
    if (slot == nullptr) return false;
    // The same rules as the command line's, before anything is read.
    const DumpTarget target = check_dump_target(path.toStdString());
    if (!target.ok()) {
      tk::MessageBox(this, QString::fromStdString(target.problem));
      return false;
    }
    slot->path = path.toStdString();
    return true;
  }
  if (RefuseEmptyFile(path)) return false;
  return check_firmware_file(session_, path.toStdString());
}

void CPageSelect::mark_row(int row, bool assigned) {
  QTreeWidgetItem* item = Row(row);
  if (item == nullptr) return;
  const std::intptr_t data = RowData(row);
  FileSelection* slot = SlotOf(data);
  QString text;
  if (assigned) {
    if (slot != nullptr) text = QString::fromStdString(slot->path);
    if (data < 0) {
      clear_all_rows();
      if (slot != nullptr) slot->path = text.toStdString();
    }
  } else {
    if (slot != nullptr && !slot->path.empty()) EmptySlot(*slot);
    // The family row's file lives in the chunk slots the check filled:
    // cancelling the row lets none of them through.
    if (data < 0 && session_.mode == kModeUpgrade) {
      for (int i = 1; i < UsedSlotCount(); ++i) session_.selections[i].Clear();
    }
  }
  item->setText(kColumnFile, text);
  SetRowImage(item, assigned ? res::kRowImageFileChosen : res::kRowImageNoFile);
  ShowChosenFile();
  GetParentSheet()->EnableButton(res::kIdNext, any_file_selected());
}

void CPageSelect::clear_all_rows() {
  for (int row = 0; row < RowCount(); ++row) {
    if (RowFile(row).isEmpty()) continue;
    QTreeWidgetItem* item = Row(row);
    SetRowImage(item, res::kRowImageNoFile);
    item->setText(kColumnFile, QString());
    if (FileSelection* slot = SlotOf(RowData(row))) EmptySlot(*slot);
  }
  ShowChosenFile();
  list_->viewport()->repaint();
}

bool CPageSelect::any_file_selected() const {
  for (int i = 0; i < UsedSlotCount(); ++i) {
    if (!session_.selections[i].path.empty()) return true;
  }
  return false;
}

int CPageSelect::OnWizardNext() {
  if (!any_file_selected()) {
    tk::MessageBox(this, QString::fromUtf8(kSelectFileFirst));
    return tk::kWizardStay;
  }
  session_.StartWork();
  return tk::kWizardDefault;
}

void CPageSelect::OnDblclkChunkList() {
  const int row = selected_row();
  if (row < 0) return;
  if (choose_file_for_row(row)) {
    mark_row(row, true);
  } else if (RowImage(row) == res::kRowImageFileChosen && !any_file_selected()) {
    // A refused file leaves no chunk slot of the earlier file behind, so the
    // row must not go on showing a file that will not be sent.
    mark_row(row, false);
  }
}

void CPageSelect::OnRclickChunkList(const QPoint& global_pos) {
  if (selected_row() < 0) return;
  const std::vector<tk::MenuItem> menu = {{QStringLiteral("Open File"), res::kCommandOpenFile},
                                          {QStringLiteral("Cancel Select"), res::kCommandCancelSelect}};
  OnCommand(tk::TrackPopupMenu(this, menu, global_pos));
}

void CPageSelect::OnCommand(int command) {
  if (command == res::kCommandOpenFile) OnOpenFile();
  if (command == res::kCommandCancelSelect) OnCancelSelect();
}

void CPageSelect::OnOpenFile() { OnDblclkChunkList(); }

void CPageSelect::OnCancelSelect() {
  const int row = selected_row();
  if (row >= 0) mark_row(row, false);
}

bool CPageSelect::PreTranslateMessage(const tk::Message& message) {
  if (message.message != tk::kWmKeyDown || message.wparam != tk::kVkEscape) return false;
  GetParentSheet()->PostMessage(tk::MakeMessage(tk::kWmClose));
  return true;
}
