#pragma once
// The second page: the firmware family of the connected box, one row per
// file to choose, and Next to start the upgrade or dump.
#include <cstdint>
#include <string>

#include "app/toolkit/property_page.h"

class Session;
struct BackupFirst;
struct FileSelection;

class CPageSelect : public tk::PropertyPage {
 public:
  CPageSelect(Session& session, BackupFirst& backup);

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  void OnCancel() override {}
  bool PreTranslateMessage(const tk::Message& message) override;
  void OnNotify(int id, tk::Notify code, tk::Point screen) override;

  // Events of the list and commands of its popup menu.
  void OnDblclkChunkList();
  void OnRclickChunkList(tk::Point screen);
  void OnOpenFile();
  void OnCancelSelect();

  int selected_row() const;
  std::intptr_t first_row_with_file() const;
  bool choose_file_for_row(int row);
  void mark_row(int row, bool assigned);
  void clear_all_rows();
  bool any_file_selected() const;

  // What a row shows.
  int RowCount() const;
  std::string RowLabel(int row) const;
  std::string RowFile(int row) const;
  int RowImage(int row) const;
  std::intptr_t RowData(int row) const;
  void SelectRow(int row);

 private:
  bool RowExists(int row) const { return row >= 0 && row < RowCount(); }
  void InsertRow(int index, const std::string& label);
  void SetRowImage(int row, int image);
  void OnCommand(int command);
  // The path of the file chosen, below the description; empty while none is.
  void ShowChosenFile();
  // The plan in place of the description once a file is taken (upgrade mode).
  void ShowPlan();
  // An empty file holds no chunk to check: refused with a message, like the
  // check's own refusals, which leave no chunk slot filled.
  bool RefuseEmptyFile(const std::string& path);
  // The slot of the session's selections a row's item data stands for, or
  // nullptr outside the table.
  FileSelection* SlotOf(std::intptr_t item_data) const;
  // Slot 0 and one slot per chunk of the box.
  int UsedSlotCount() const;

  // Next with "Back up the box first": the backup file chosen and the dump started; false stays.
  bool StartBackup();

  Session& session_;
  BackupFirst& backup_;
};
