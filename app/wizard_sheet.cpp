/*
 * Runs the wizard as a Qt dialog, with the pages above a line and the Back, Next and Cancel
 * buttons. Key presses arrive through an application-wide event filter and worker messages as
 * posted Qt events; both pass through PreTranslateMessage, which can take them. Pages must be
 * added before SetWizardMode lays them out, and showing the dialog activates the first page by
 * default. Posters share a mailbox with the sheet, and the destructor clears its target so that
 * late posts are refused.
 */
#include "app/wizard_sheet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPushButton>
#include <mutex>

#include "app/property_page.h"
#include "app/resource_ids.h"

namespace tk {

// Where the worker's messages go. The sink may still be running on the worker
// when the sheet goes away, so the target is cleared under the lock.
struct MessageMailbox {
  std::mutex mutex;
  QObject* target = nullptr;

  bool Post(Message message) {
    // Held until the event is queued, so the sheet cannot go away between the null check and
    // postEvent. Qt owns the event from then on.
    std::lock_guard<std::mutex> lock(mutex);
    if (target == nullptr) return false;
    QCoreApplication::postEvent(target, new MessageEvent(std::move(message)));
    return true;
  }
};

namespace {

// Dialog units, turned into pixels with the sheet's font, so the button row grows with the text.
constexpr int kButtonWidthDlu = 50;
constexpr int kButtonHeightDlu = 14;
constexpr int kMarginDlu = 7;
constexpr int kSeparatorGapDlu = 4;

std::intptr_t VirtualKey(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Escape:
      return kVkEscape;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kVkReturn;
    default:
      // Zero means the key is not pre-translated; eventFilter lets it through untouched.
      return 0;
  }
}

}  // namespace

WizardSheet::WizardSheet(const QString& caption, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption);
  setFont(QApplication::font());
  // Installed on the application, so the sheet sees a key before the focused control does,
  // whichever child that is.
  qApp->installEventFilter(this);
  MakeButton(res::kIdBack, QStringLiteral("< Back"));
  MakeButton(res::kIdNext, QStringLiteral("Next >"));
  MakeButton(res::kIdCancel, QStringLiteral("Cancel"));
  separator_ = new QFrame(this);
  separator_->setFrameShape(QFrame::HLine);
  separator_->setFrameShadow(QFrame::Sunken);
}

WizardSheet::~WizardSheet() {
  qApp->removeEventFilter(this);
  if (mailbox_) {
    // Waits for a post in progress on another thread; afterwards Post finds no target and returns
    // false.
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->target = nullptr;
  }
}

QPushButton* WizardSheet::MakeButton(int id, const QString& text) {
  auto* button = new QPushButton(text, this);
  // GetDlgItem finds the button by this name, so it must come from the same ControlName call.
  button->setObjectName(ControlName(id));
  // A QDialog's push buttons are auto-default otherwise, and Return could click one outside the
  // pre-translation.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, id] { OnButtonClicked(id); });
  return button;
}

void WizardSheet::AddPage(PropertyPage* page) { pages_.push_back(page); }

// Places everything from the first page's size, so the other pages are expected to match it. With
// a page 400 pixels wide, a margin of 10 and buttons of 80, Cancel starts at 400 - 10 - 80 = 310,
// Next at 220 and Back at 140, touching Next.
void WizardSheet::SetWizardMode() {
  if (pages_.empty()) return;
  const DialogUnits units(font());
  const QSize page_size = pages_.front()->size();
  for (PropertyPage* page : pages_) page->move(0, 0);
  const int separator_y = page_size.height() + units.Y(kSeparatorGapDlu);
  separator_->setGeometry(0, separator_y, page_size.width(), 2);
  const int button_w = units.X(kButtonWidthDlu);
  const int button_h = units.Y(kButtonHeightDlu);
  const int button_y = separator_y + 2 + units.Y(kMarginDlu);
  const int cancel_x = page_size.width() - units.X(kMarginDlu) - button_w;
  const int next_x = cancel_x - units.X(kMarginDlu) - button_w;
  GetDlgItem(res::kIdCancel)->setGeometry(cancel_x, button_y, button_w, button_h);
  GetDlgItem(res::kIdNext)->setGeometry(next_x, button_y, button_w, button_h);
  GetDlgItem(res::kIdBack)->setGeometry(next_x - button_w, button_y, button_w, button_h);
  setFixedSize(page_size.width(), button_y + button_h + units.Y(kMarginDlu));
}

PropertyPage* WizardSheet::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return pages_[static_cast<std::size_t>(index)];
}

bool WizardSheet::SetActivePage(int index) {
  PropertyPage* next = GetPage(index);
  if (next == nullptr) return false;
  if (PropertyPage* current = GetActivePage(); current != nullptr && current != next) current->hide();
  // Set before the page's handlers run, so that they see their own page as the active one.
  active_ = index;
  next->show();
  if (!next->initialised()) {
    // Marked before the call, so that activating the page again from inside OnInitDialog does not
    // initialise it twice.
    next->MarkInitialised();
    next->OnInitDialog();
  }
  next->OnSetActive();
  return true;
}

void WizardSheet::OnButtonClicked(int id) {
  PropertyPage* page = GetActivePage();
  if (page == nullptr) return;
  if (id == res::kIdNext) {
    if (page->OnWizardNext() == kWizardDefault && active_ + 1 < GetPageCount()) SetActivePage(active_ + 1);
  } else if (id == res::kIdBack) {
    // On page 0 the second test fails, so Back runs the handler and stays there.
    if (page->OnWizardBack() == kWizardDefault && active_ > 0) SetActivePage(active_ - 1);
  } else if (id == res::kIdCancel) {
    if (!page->OnQueryCancel()) return;
    page->OnCancel();
    // The sheet's own cancel: ends the wizard without the close handling.
    EndDialog(QDialog::Rejected);
  }
}

void WizardSheet::PressButton(int button_id) {
  QWidget* button = GetDlgItem(button_id);
  if (button != nullptr && button->isEnabled()) OnButtonClicked(button_id);
}

QWidget* WizardSheet::GetDlgItem(int id) const {
  // Direct children only: a control inside a page is not found here, even under the same id.
  return findChild<QWidget*>(ControlName(id), Qt::FindDirectChildrenOnly);
}

void WizardSheet::SetButtonText(int id, const QString& text) {
  if (auto* button = dynamic_cast<QPushButton*>(GetDlgItem(id))) button->setText(text);
}

void WizardSheet::EnableButton(int id, bool enable) {
  if (QWidget* control = GetDlgItem(id)) control->setEnabled(enable);
}

// Posts straight to this object, so the caller must know that the sheet still exists; a thread
// that may outlive it needs Poster.
void WizardSheet::PostMessage(Message message) {
  QCoreApplication::postEvent(this, new MessageEvent(std::move(message)));
}

void WizardSheet::SendMessage(const Message& message) { WindowProc(message); }

WizardSheet::MessagePoster WizardSheet::Poster() {
  if (!mailbox_) {
    mailbox_ = std::make_shared<MessageMailbox>();
    mailbox_->target = this;
  }
  // The function holds its own share of the mailbox, so it can still be called after the sheet is
  // gone and then returns false.
  return [mailbox = mailbox_](Message message) { return mailbox->Post(std::move(message)); };
}

void WizardSheet::EnsureCreated() {
  if (created_) return;
  created_ = true;
  OnInitDialog();
}

bool WizardSheet::OnInitDialog() { return SetActivePage(0); }

void WizardSheet::EndDialog(int result) {
  // Set before done, so that a close event arriving during or after the end is dropped by
  // closeEvent.
  ended_ = true;
  done(result);
}

bool WizardSheet::PreTranslateMessage(const Message&) { return false; }

void WizardSheet::WindowProc(const Message& message) {
  if (message.message == kWmClose) OnClose();
}

void WizardSheet::OnClose() { EndDialog(QDialog::Rejected); }

bool WizardSheet::event(QEvent* event) {
  if (event->type() == MessageEvent::EventType()) {
    const Message& message = static_cast<MessageEvent*>(event)->message();
    if (!PreTranslateMessage(message)) WindowProc(message);
    return true;
  }
  return QDialog::event(event);
}

// Key presses in the sheet's window go through the pre-translation of the
// page they are in, then of the sheet, before any control sees them.
bool WizardSheet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) {
    // Only the event's address is kept, and a later key press may reuse it; forgetting it here
    // keeps that press from being skipped.
    passed_key_ = nullptr;
    return false;
  }
  // A key nobody took travels on to the parents; it is pre-translated once.
  if (event == passed_key_) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  // Keys in other windows, such as a message box over the sheet, are left alone.
  if (target == nullptr || target->window() != this) return false;
  const std::intptr_t key = VirtualKey(static_cast<QKeyEvent*>(event)->key());
  if (key != 0 && PreTranslateKey(target, key)) return true;
  passed_key_ = event;
  return false;
}

bool WizardSheet::PreTranslateKey(QWidget* target, std::intptr_t virtual_key) {
  const Message message = MakeMessage(kWmKeyDown, virtual_key);
  // From an edit field the walk climbs to its page, which is asked first, and stops at the sheet,
  // which is asked once below. From a wizard button no page is met, so only the sheet is asked.
  for (QWidget* w = target; w != nullptr && w != this; w = w->parentWidget()) {
    if (auto* page = dynamic_cast<PropertyPage*>(w); page != nullptr && page->PreTranslateMessage(message)) return true;
  }
  return PreTranslateMessage(message);
}

// The close box: the platform turns a click on it into WM_CLOSE unless the
// pre-translation takes the click.
void WizardSheet::closeEvent(QCloseEvent* event) {
  // Qt would otherwise hide the dialog itself; ignored, it stays open unless OnClose decides to
  // call EndDialog.
  event->ignore();
  if (ended_) return;
  if (!PreTranslateMessage(MakeMessage(kWmNcLButtonDown, kHitClose))) SendMessage(MakeMessage(kWmClose));
}

void WizardSheet::showEvent(QShowEvent* event) {
  // Runs before the base class handles the event, so the first page is set up by then; later shows
  // find created_ set and change nothing.
  EnsureCreated();
  QDialog::showEvent(event);
}

}  // namespace tk
