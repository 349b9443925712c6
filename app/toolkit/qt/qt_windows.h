#pragma once
// The Qt Widgets toolkit: pages built from the resource script's dialog
// templates, the sheet as a dialog, and every control reached by id. Tests
// reach the widgets behind a page or sheet through the functions at the end.
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/toolkit/property_page.h"
#include "app/toolkit/qt/dialog_units.h"
#include "app/toolkit/wizard_sheet.h"

class QFrame;
class QPushButton;

namespace tkqt {

// The object name that stands for a control id.
QString ControlName(int id);

// A posted message; QCoreApplication::postEvent makes posting thread-safe.
class MessageEvent : public QEvent {
 public:
  explicit MessageEvent(tk::Message message) : QEvent(EventType()), message_(std::move(message)) {}
  const tk::Message& message() const { return message_; }
  static QEvent::Type EventType();

 private:
  tk::Message message_;
};

// tk::Window over the direct children of a widget, found by object name.
class ControlWindow : public virtual tk::Window {
 public:
  explicit ControlWindow(QWidget* root) : root_(root) {}
  QWidget* Control(int id) const;

  bool HasControl(int id) const override { return Control(id) != nullptr; }
  void SetText(int id, const std::string& text) override;
  std::string Text(int id) const override;
  void SetHint(int id, const std::string& text) override;
  void Enable(int id, bool enable) override;
  bool IsEnabled(int id) const override;
  void Show(int id, bool show) override;
  bool IsShown(int id) const override;
  void SetCheck(int id, bool checked) override;
  bool IsChecked(int id) const override;
  void SetItems(int id, const std::vector<std::string>& items) override;
  int ItemCount(int id) const override;
  std::string ItemText(int id, int index) const override;
  void SelectItem(int id, int index) override;
  int SelectedItem(int id) const override;
  void AppendText(int id, const std::string& text) override;
  void ListSetColumns(int id, const std::vector<int>& widths) override;
  void ListSetImages(int id, int bitmap) override;
  void ListDeleteAll(int id) override;
  void ListInsertRow(int id, int index, const std::string& label, int image) override;
  int ListRowCount(int id) const override;
  void ListSetText(int id, int row, int column, const std::string& text) override;
  std::string ListText(int id, int row, int column) const override;
  void ListSetImage(int id, int row, int image) override;
  int ListImage(int id, int row) const override;
  void ListSetData(int id, int row, std::intptr_t data) override;
  std::intptr_t ListData(int id, int row) const override;
  int ListSelectedRow(int id) const override;
  void ListSelectRow(int id, int row) override;
  void ListRedraw(int id) override;
  void SetProgress(int id, int value) override;
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  std::string FileDialog(const tk::FileRequest& request) override;
  int TrackPopupMenu(int menu, tk::Point screen) override;
  void Post(tk::Message message) override;

 private:
  QWidget* root_;
};

// A page: a dialog template's controls on a widget.
class PageWidget : public QWidget, public ControlWindow {
 public:
  PageWidget(tk::PropertyPage& page, QWidget* sheet);
  tk::PropertyPage& page() const { return page_; }
  // Sizes the page and places its controls in the dialog units of `units`.
  void PlaceControls(const tk::DialogUnits& units);

 protected:
  bool event(QEvent* event) override;

 private:
  tk::PropertyPage& page_;
};

struct MessageMailbox;

class SheetDialog : public QDialog, public ControlWindow, public tk::SheetWindow {
 public:
  SheetDialog(tk::WizardSheet& sheet, const QString& caption);
  ~SheetDialog() override;
  tk::WizardSheet& sheet() const { return sheet_; }

  void SetTitle(const std::string& text) override;
  std::string Title() const override;
  std::unique_ptr<tk::Window> CreatePage(tk::PropertyPage& page) override;
  void LayOut() override;
  void ShowPage(tk::PropertyPage& page, bool show) override;
  tk::Rect ClientRect() const override;
  void CreateStatic(int id, const std::string& text, const tk::Rect& rect, const std::string& hint) override;
  tk::MessagePoster Poster() override;
  void ShowModeless() override { show(); }
  int RunModal() override { return exec(); }
  void End(int result) override { done(result); }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPushButton* MakeButton(int id, const QString& text);
  // Places the pages and buttons in the dialog units of the sheet's font.
  void PlaceAll();

  tk::WizardSheet& sheet_;
  std::vector<QPointer<PageWidget>> pages_;
  QFrame* separator_ = nullptr;
  const QEvent* passed_key_ = nullptr;  // a key press on its way to the parents
  std::shared_ptr<MessageMailbox> mailbox_;
};

// The widgets behind the toolkit's windows (tests, pictures of the pages).
QWidget* WidgetOf(const tk::PropertyPage& page);
QDialog* WidgetOf(const tk::WizardSheet& sheet);
QWidget* ControlOf(const tk::PropertyPage& page, int id);
QWidget* ControlOf(const tk::WizardSheet& sheet, int id);
// The sheet whose window `widget` is, or nullptr.
tk::WizardSheet* SheetOf(QWidget* widget);
template <class Control>
Control* Item(const tk::PropertyPage& page, int id) {
  return dynamic_cast<Control*>(ControlOf(page, id));
}

}  // namespace tkqt
