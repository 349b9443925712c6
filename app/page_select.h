#pragma once
// The second page: the firmware family of the connected box, one row per
// file to choose, and Next to start the upgrade or dump.
#include <QIcon>
#include <cstdint>

#include "app/property_page.h"

class QLabel;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class Session;
struct FileSelection;

class CPageSelect : public tk::PropertyPage {
 public:
  CPageSelect(tk::WizardSheet* sheet, Session& session);

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  void OnCancel() override {}
  bool PreTranslateMessage(const tk::Message& message) override;

  // Events of the list and commands of its popup menu.
  void OnDblclkChunkList();
  void OnRclickChunkList(const QPoint& global_pos);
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
  QString RowLabel(int row) const;
  QString RowFile(int row) const;
  int RowImage(int row) const;
  std::intptr_t RowData(int row) const;
  void SelectRow(int row);

 private:
  QTreeWidgetItem* Row(int row) const;
  QTreeWidgetItem* InsertRow(int index, const QString& label);
  void SetRowImage(QTreeWidgetItem* item, int image);
  void OnCommand(int command);
  // The path of the file chosen, below the description; empty while none is.
  void ShowChosenFile();
  // An empty file holds no chunk to check: refused with a message, like the
  // check's own refusals, which leave no chunk slot filled.
  bool RefuseEmptyFile(const QString& path);
  // The slot of the session's selections a row's item data stands for, or
  // nullptr outside the table.
  FileSelection* SlotOf(std::intptr_t item_data) const;
  // Slot 0 and one slot per chunk of the box.
  int UsedSlotCount() const;

  Session& session_;
  QTreeWidget* list_;
  QLabel* operation_;
  QPlainTextEdit* description_;
  QLabel* file_hint_;
  QLabel* chosen_file_;
  QIcon images_[2];
};
