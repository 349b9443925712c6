/*
 * Runs the list in which the user picks the firmware file to send or the file a dump goes to, and
 * starts the worker on Next. A row's item data ties it to the session's selections: SlotOf adds 1,
 * so data -1 is slot 0 and data 0 is slot 1. OnSetActive resets the selections and rebuilds the
 * rows. A double-click then goes through choose_file_for_row, which gets the slots filled, and
 * mark_row, which brings the row, the path and plan texts and the Next button into line. The
 * slots, not the rows, decide whether Next may go on.
 */
#include "app/page_select.h"

#include <filesystem>
#include <system_error>

#include "app/backup_first.h"
#include "app/file_filters.h"
#include "app/plan_text.h"
#include "app/resource_ids.h"
#include "app/toolkit/wizard_sheet.h"
#include "session/dump_output.h"
#include "session/file_check.h"
#include "session/firmware_family.h"
#include "session/session.h"
#include "session/upgrade_plan.h"

namespace {

constexpr int kColumnItem = 0;
constexpr int kColumnFile = 1;
constexpr int kColumnItemWidth = 170;
constexpr int kColumnFileWidth = 100;
constexpr char kAllChunk[] = "All Chunk";
constexpr char kSelectFileFirst[] = "Please select file first!";
constexpr char kUpgradeHint[] = "Double-click the row to choose the firmware file.";
constexpr char kDumpHint[] = "Double-click a row to choose the file to write.";
constexpr char kChosenFile[] = "File: ";
constexpr char kBackupName[] = "flash-backup.bin";
constexpr char kBackupFilter[] = "Flash backup(*.bin)|*.bin|All File(*.*)|*.*|";
constexpr char kEmptyFile[] = " is empty: a firmware file holds at least one chunk.";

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

CPageSelect::CPageSelect(Session& session, BackupFirst& backup)
    : PropertyPage(res::kDialogSelect), session_(session), backup_(backup) {}

bool CPageSelect::OnInitDialog() {
  Dlg().ListSetColumns(res::kIdcChunkList, {kColumnItemWidth, kColumnFileWidth});
  Dlg().ListSetImages(res::kIdcChunkList, res::kBitmapRowImages);
  return true;
}

bool CPageSelect::OnSetActive() {
  tk::WizardSheet* sheet = GetParentSheet();
  sheet->EnableButton(res::kIdBack, true);
  sheet->EnableButton(res::kIdNext, false);
  sheet->EnableButton(res::kIdCancel, true);
  sheet->SetButtonText(res::kIdBack, "< Back");
  sheet->SetButtonText(res::kIdNext, "Next >");
  sheet->SetButtonText(res::kIdCancel, "Exit");

  tk::Window& dlg = Dlg();
  const bool dump = session_.mode == kModeDump;
  dlg.SetText(res::kIdcOperationLine, std::string("Operate:") + (dump ? " Dump" : " Upgrade"));
  dlg.Show(res::kIdcOperationLine, true);
  // A backup is offered before an upgrade only: a dump is one already.
  dlg.Show(res::kIdcBackupFirst, !dump);
  // Must come before ShowChosenFile and ShowPlan below, which read the selections. Coming back to
  // this page therefore starts with no file chosen.
  session_.ResetSelections();
  dlg.ListDeleteAll(res::kIdcChunkList);

  const FirmwareFamily family = detect_firmware_family(session_.chunk_list);
  dlg.SetText(res::kIdcDescription, family.description);
  // Inserting at 0 pushes earlier rows down: in dump mode this row ends up as row 1 below "All
  // Chunk", in upgrade mode it stays row 0.
  if (!family.row_label.empty()) InsertRow(0, family.row_label);
  if (dump) {
    InsertRow(0, kAllChunk);
  } else if (RowExists(0)) {
    dlg.ListSetText(res::kIdcChunkList, 0, kColumnFile, "");
  }
  // InsertRow gave the rows data 0; the top row now gets -1, which means slot 0. A dump's family
  // row keeps 0, so its path goes to slot 1.
  if (RowExists(0)) dlg.ListSetData(res::kIdcChunkList, 0, -1);
  dlg.SetText(res::kIdcFileHint, RowCount() == 0 ? "" : (dump ? kDumpHint : kUpgradeHint));
  ShowChosenFile();
  ShowPlan();
  return true;
}

void CPageSelect::ShowPlan() {
  tk::Window& dlg = Dlg();
  std::string path;
  // Starts at 1 because an accepted firmware file is recorded in the chunk slots; with 3 chunks
  // the loop looks at slots 1 to 3 and stops at the first path.
  for (int i = 1; i < UsedSlotCount() && path.empty(); ++i) path = session_.selections[i].path;
  const bool shown = session_.mode == kModeUpgrade && !path.empty();
  // The condition also keeps the file from being scanned when there is no path or the mode is
  // dump.
  dlg.SetText(res::kIdcPlan, shown ? upgrade_plan_text(plan_from_session(session_), chunk_chain_scan(path.c_str())) : "");
  dlg.Show(res::kIdcPlan, shown);
  dlg.Show(res::kIdcDescription, !shown);
}

void CPageSelect::ShowChosenFile() {
  std::string path;
  for (int i = 0; i < UsedSlotCount() && path.empty(); ++i) path = session_.selections[i].path;
  // A long path loses its middle, not its file name; the hint has it whole.
  Dlg().SetText(res::kIdcChosenFile, path.empty() ? std::string() : kChosenFile + path);
  Dlg().SetHint(res::kIdcChosenFile, path);
}

// True means refused. A path that is no regular file, or whose size cannot be read, gives false
// here and is left to check_firmware_file.
bool CPageSelect::RefuseEmptyFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) != 0 || error) return false;
  // Drops the slots of a file accepted earlier too; OnDblclkChunkList then finds nothing selected
  // and unmarks the row.
  for (int i = 1; i < UsedSlotCount(); ++i) session_.selections[i].Clear();
  Dlg().ShowMessage(path + kEmptyFile);
  return true;
}

void CPageSelect::InsertRow(int index, const std::string& label) {
  Dlg().ListInsertRow(res::kIdcChunkList, index, label, res::kRowImageNoFile);
  Dlg().ListSetData(res::kIdcChunkList, index, 0);
}

void CPageSelect::SetRowImage(int row, int image) { Dlg().ListSetImage(res::kIdcChunkList, row, image); }

// The list control is the only store of the rows; these accessors read it afresh on each call.
int CPageSelect::RowCount() const { return Dlg().ListRowCount(res::kIdcChunkList); }
std::string CPageSelect::RowLabel(int row) const { return Dlg().ListText(res::kIdcChunkList, row, kColumnItem); }
std::string CPageSelect::RowFile(int row) const { return Dlg().ListText(res::kIdcChunkList, row, kColumnFile); }
int CPageSelect::RowImage(int row) const { return Dlg().ListImage(res::kIdcChunkList, row); }
std::intptr_t CPageSelect::RowData(int row) const { return Dlg().ListData(res::kIdcChunkList, row); }
void CPageSelect::SelectRow(int row) { Dlg().ListSelectRow(res::kIdcChunkList, row); }

int CPageSelect::selected_row() const {
  const int row = Dlg().ListSelectedRow(res::kIdcChunkList);
  return row >= 0 && row < RowCount() ? row : -1;
}

// Returns the row's item data, not its index. 0 can mean a row with data 0 or no row with a file;
// only a negative result is unambiguous, and that is what choose_file_for_row tests.
std::intptr_t CPageSelect::first_row_with_file() const {
  for (int row = 0; row < RowCount(); ++row) {
    if (!RowFile(row).empty()) return RowData(row);
  }
  return 0;
}

// True means the slots now hold the new file and the caller should mark the row; false covers a
// cancelled dialog as well as a refused file.
bool CPageSelect::choose_file_for_row(int row) {
  if (!RowExists(row)) return false;
  const std::intptr_t data = RowData(row);
  const std::intptr_t holder = first_row_with_file();
  // While the whole-flash row holds a file no other row can take one.
  if (holder < 0 && data != holder) return false;

  std::uint32_t chunk_id = 0;
  const ChunkList& chunks = session_.chunk_list;
  // The whole-flash row's -1 must not index the chunk table; it asks for the filter with chunk id
  // 0, as does data past the last chunk.
  if (data >= 0 && static_cast<std::uint32_t>(data) < chunks.count) chunk_id = chunks.chunks[data].id;
  tk::FileRequest request;
  file_filter_for_chunk(chunk_id, request.extension, request.filter);
  const bool dump = session_.mode == kModeDump;
  request.save = dump;
  const std::string path = Dlg().FileDialog(request);
  // The slots are untouched here, so a row marked earlier keeps its file.
  if (path.empty()) return false;

  if (dump) {
    FileSelection* slot = SlotOf(data);
    if (slot == nullptr) return false;
    // The same rules as the command line's, before anything is read.
    const DumpTarget target = check_dump_target(path);
    if (!target.ok()) {
      Dlg().ShowMessage(target.problem);
      return false;
    }
    slot->path = path;
    return true;
  }
  if (RefuseEmptyFile(path)) return false;
  return check_firmware_file(session_, path);
}

// Brings the row into line with the slots after a choice, or drops the row's file when `assigned`
// is false.
void CPageSelect::mark_row(int row, bool assigned) {
  if (!RowExists(row)) return;
  const std::intptr_t data = RowData(row);
  FileSelection* slot = SlotOf(data);
  std::string text;
  if (assigned) {
    if (slot != nullptr) text = slot->path;
    if (data < 0) {
      // Choosing the whole flash takes the files from the other rows. If this row already shows a
      // file, the call empties slot 0 as well, which is why the path was copied to `text` and is
      // put back afterwards.
      clear_all_rows();
      if (slot != nullptr) slot->path = text;
    }
  } else {
    if (slot != nullptr && !slot->path.empty()) EmptySlot(*slot);
    // The family row's file lives in the chunk slots the check filled:
    // cancelling the row lets none of them through.
    if (data < 0 && session_.mode == kModeUpgrade) {
      for (int i = 1; i < UsedSlotCount(); ++i) session_.selections[i].Clear();
    }
  }
  Dlg().ListSetText(res::kIdcChunkList, row, kColumnFile, text);
  SetRowImage(row, assigned ? res::kRowImageFileChosen : res::kRowImageNoFile);
  ShowChosenFile();
  ShowPlan();
  GetParentSheet()->EnableButton(res::kIdNext, any_file_selected());
}

// Empties only the slots of rows that show a file name. Chunk slots filled by the firmware check
// have no row of their own and survive, so mark_row can call this without losing a file just
// accepted.
void CPageSelect::clear_all_rows() {
  for (int row = 0; row < RowCount(); ++row) {
    if (RowFile(row).empty()) continue;
    SetRowImage(row, res::kRowImageNoFile);
    Dlg().ListSetText(res::kIdcChunkList, row, kColumnFile, "");
    if (FileSelection* slot = SlotOf(RowData(row))) EmptySlot(*slot);
  }
  ShowChosenFile();
  ShowPlan();
  Dlg().ListRedraw(res::kIdcChunkList);
}

bool CPageSelect::any_file_selected() const {
  for (int i = 0; i < UsedSlotCount(); ++i) {
    if (!session_.selections[i].path.empty()) return true;
  }
  return false;
}

int CPageSelect::OnWizardNext() {
  if (!any_file_selected()) {
    Dlg().ShowMessage(kSelectFileFirst);
    return tk::kWizardStay;
  }
  // With the box ticked, the run started here is the backup; the upgrade itself is started by the
  // process page when that run ends well.
  if (session_.mode == kModeUpgrade && Dlg().IsChecked(res::kIdcBackupFirst)) {
    return StartBackup() ? tk::kWizardDefault : tk::kWizardStay;
  }
  session_.StartWork();
  return tk::kWizardDefault;
}

bool CPageSelect::StartBackup() {
  tk::FileRequest request;
  request.save = true;
  request.extension = "bin";
  request.filter = kBackupFilter;
  request.initial_name = kBackupName;
  const std::string path = Dlg().FileDialog(request);
  if (path.empty()) return false;
  // The same rules as any dump's, before the box is touched.
  const DumpTarget target = check_dump_target(path);
  if (!target.ok()) {
    Dlg().ShowMessage(target.problem);
    return false;
  }
  // Begin has to precede StartWork, since the process page asks the backup whether it is running
  // to tell a finished backup from a finished upgrade.
  backup_.Begin(session_, path);
  if (session_.StartWork() == 0) {
    // 0 means no worker started, so no end message will close the backup; it is ended here and the
    // wizard stays on this page.
    backup_.End(session_);
    return false;
  }
  return true;
}

void CPageSelect::OnNotify(int id, tk::Notify code, tk::Point screen) {
  if (id != res::kIdcChunkList) return;
  if (code == tk::Notify::kDoubleClick) OnDblclkChunkList();
  if (code == tk::Notify::kRightClick) OnRclickChunkList(screen);
}

// A false result does not by itself clear the row: after a cancelled dialog or a refused dump
// target the old path is still in its slot, and the row stays marked.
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

void CPageSelect::OnRclickChunkList(tk::Point screen) {
  if (selected_row() < 0) return;
  // The menu's result is the command to run; OnCommand ignores values other than its two commands.
  OnCommand(Dlg().TrackPopupMenu(res::kMenuChunkList, screen));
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
  // Escape asks the whole wizard to close, by a posted message, instead of ending this page alone.
  if (message.message != tk::kWmKeyDown || message.wparam != tk::kVkEscape) return false;
  GetParentSheet()->PostMessage(tk::MakeMessage(tk::kWmClose));
  return true;
}
