#pragma once
// The wizard sheet: a dialog holding property pages above the Back, Next and
// Cancel buttons. It is the main window the worker posts to; it sees every
// message and key press first (PreTranslateMessage) and handles WM_CLOSE.
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "app/toolkit_message.h"

class QPushButton;
class QFrame;

namespace tk {

class PropertyPage;
struct MessageMailbox;

class WizardSheet : public QDialog {
 public:
  explicit WizardSheet(const QString& caption, QWidget* parent = nullptr);
  ~WizardSheet() override;

  void AddPage(PropertyPage* page);
  // Lays out the page area and the wizard's buttons.
  void SetWizardMode();
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* GetPage(int index) const;
  int GetActiveIndex() const { return active_; }
  PropertyPage* GetActivePage() const { return GetPage(active_); }
  // Activates a page: OnInitDialog the first time, then OnSetActive.
  bool SetActivePage(int index);

  // Presses a wizard button as a click would; a disabled button does nothing.
  void PressButton(int button_id);
  // The sheet's own control with this id (buttons, footer), or nullptr.
  QWidget* GetDlgItem(int id) const;
  virtual void SetButtonText(int id, const QString& text);
  virtual void EnableButton(int id, bool enable);

  // Thread-safe: queues the message for the sheet.
  void PostMessage(Message message);
  // Handles the message now (UI thread).
  void SendMessage(const Message& message);

  // Hands messages to this sheet from any thread, in the order posted, for
  // as long as the sheet exists; afterwards it drops them and returns false.
  using MessagePoster = std::function<bool(Message)>;
  MessagePoster Poster();
  // Builds the window (OnInitDialog, first page) unless done; show and exec do it.
  void EnsureCreated();
  // Ends the wizard with a result.
  void EndDialog(int result);
  bool Ended() const { return ended_; }

 protected:
  virtual bool OnInitDialog();
  virtual bool PreTranslateMessage(const Message& message);
  // The window procedure for messages nobody pre-translated.
  virtual void WindowProc(const Message& message);
  virtual void OnClose();

  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPushButton* MakeButton(int id, const QString& text);
  void OnButtonClicked(int id);
  bool PreTranslateKey(QWidget* target, std::intptr_t virtual_key);

  std::vector<PropertyPage*> pages_;
  int active_ = -1;
  bool created_ = false;
  bool ended_ = false;
  QFrame* separator_ = nullptr;
  const QEvent* passed_key_ = nullptr;  // a key press on its way to the parents
  std::shared_ptr<MessageMailbox> mailbox_;
};

}  // namespace tk
