/*
 * Builds the wizard's pages and their sheet as Qt widgets and lets the toolkit drive them by
 * control id alone. A page's controls are made from its dialog template, named after their ids and
 * tagged with their template rectangles; lookups then go by name and layout by rectangle. User
 * actions flow back through OnNotify and ButtonClicked, while messages travel as posted Qt events
 * and are handled in the event() of the page or sheet. The sheet's font sets the scale of
 * everything, so a layout is always a new placing from the stored rectangles. Pages must be
 * created before LayOut has anything to place.
 */
#include "app/toolkit/qt/qt_windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>
#include <mutex>

#include "app/resource_ids.h"
#include "app/toolkit/qt/log_view.h"
#include "app/toolkit/qt/pictures.h"
#include "app/toolkit/qt/toolkit_dialogs.h"
#include "app/toolkit/resources.h"
#include "app/toolkit/screen_fit.h"

namespace tkqt {

// Where the worker's messages go. The sink may still be running on the worker
// when the sheet goes away, so the target is cleared under the lock.
struct MessageMailbox {
  std::mutex mutex;
  QObject* target = nullptr;

  // Returns false once the sheet is gone. The lock is held through postEvent, not just for the
  // check, so the sheet's destructor cannot finish while an event is being queued for it. Qt takes
  // ownership of the event.
  bool Post(tk::Message message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (target == nullptr) return false;
    QCoreApplication::postEvent(target, new MessageEvent(std::move(message)));
    return true;
  }
};

namespace {

constexpr int kButtonWidthDlu = 50;
constexpr int kButtonHeightDlu = 14;
constexpr int kMarginDlu = 7;
constexpr int kSeparatorGapDlu = 4;
// A drop-down's closed height; the template's height is that of its open list.
constexpr int kComboHeightDlu = 12;
// A label taller than this many dialog units holds several lines.
constexpr int kOneLineDlu = 12;
// Room beside the longest item in the drop-down: the item's padding and a scroll bar.
constexpr int kDropDownMarginDlu = 16;
constexpr int kRoleItemData = Qt::UserRole;
constexpr int kRoleImage = Qt::UserRole + 1;
// A label whose text loses its middle rather than its end, like a path.
constexpr char kPathEllipsis[] = "stbPathEllipsis";
// Holds the unshortened text of such a label, because the label's own text is the elided form and
// cannot be turned back.
constexpr char kFullText[] = "stbFullText";
// A control's rectangle in dialog units, kept so that a smaller font can place it again.
constexpr char kTemplateRect[] = "stbTemplateRect";
// Room the window system takes around the sheet for its frame and title bar.
constexpr int kFrameAllowance = 40;

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Zero means the key has no pre-translation here; eventFilter then lets it through without asking
// the sheet. The main Return key and the keypad's Enter count as the same key.
std::intptr_t VirtualKey(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Escape:
      return tk::kVkEscape;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return tk::kVkReturn;
    default:
      return 0;
  }
}

// Works from the stored full text rather than from what the label shows, so a label that becomes
// wider gets its lost middle back.
void ShowElided(QLabel* label) {
  const QString full = label->property(kFullText).toString();
  label->setText(label->fontMetrics().elidedText(full, Qt::ElideMiddle, label->contentsRect().width()));
}

// Makes the widget for one template entry; the caller names and places it. The handlers keep a
// reference to `page`, so the page object must live as long as its controls can emit signals. Each
// control is also the context of its own connections, which therefore end with it.
QWidget* MakeControl(const tk::ControlTemplate& t, tk::PropertyPage& page, QWidget* parent) {
  const QString text = Q(t.text);
  switch (t.kind) {
    case tk::ControlKind::kPicture:
      return new pictures::PictureControl(t.bitmap, parent);
    case tk::ControlKind::kGroupBox: {
      auto* box = new QGroupBox(text, parent);
      if (t.Has("BS_CENTER")) box->setAlignment(Qt::AlignHCenter);
      return box;
    }
    case tk::ControlKind::kLabel: {
      auto* label = new QLabel(text, parent);
      // A template height of 8 stays a plain one-line label; one of 24 wraps, starts at the top
      // and lets the user select its text.
      if (t.height > kOneLineDlu) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      }
      if (t.Has("SS_PATHELLIPSIS")) label->setProperty(kPathEllipsis, true);
      return label;
    }
    case tk::ControlKind::kComboBox: {
      auto* combo = new QComboBox(parent);
      // The closed box can be too narrow for the chosen item, so its full text is also offered as
      // the tool tip.
      QObject::connect(combo, &QComboBox::currentTextChanged, combo, &QWidget::setToolTip);
      return combo;
    }
    case tk::ControlKind::kEdit:
      return new LogView(t.Has("WS_VSCROLL") ? LogView::Scrolling::kVerticalBar : LogView::Scrolling::kBarless, parent);
    case tk::ControlKind::kListView: {
      auto* list = new QTreeWidget(parent);
      list->setHeaderHidden(t.Has("LVS_NOCOLUMNHEADER"));
      list->setRootIsDecorated(false);
      list->setSelectionMode(t.Has("LVS_SINGLESEL") ? QAbstractItemView::SingleSelection
                                                     : QAbstractItemView::ExtendedSelection);
      list->setSelectionBehavior(QAbstractItemView::SelectRows);
      list->setUniformRowHeights(true);
      list->setIconSize(QSize(res::kRowImageSize, res::kRowImageSize));
      // Makes the list emit customContextMenuRequested, which is connected below, instead of
      // handling the menu event itself.
      list->setContextMenuPolicy(Qt::CustomContextMenu);
      const int id = t.id;
      QObject::connect(list, &QTreeWidget::itemDoubleClicked, list, [&page, id, list] {
        // The double-click signal carries an item and a column but no position, so the point is
        // read from the cursor, in screen coordinates like the right-click's.
        const QPoint at = QCursor::pos();
        (void)list;
        page.OnNotify(id, tk::Notify::kDoubleClick, {at.x(), at.y()});
      });
      QObject::connect(list, &QTreeWidget::customContextMenuRequested, list, [&page, id, list](const QPoint& pos) {
        // For a scrolling view the signal's point is relative to the viewport, not to the list
        // widget; mapping it from the list would be off by the frame and any header.
        const QPoint at = list->viewport()->mapToGlobal(pos);
        page.OnNotify(id, tk::Notify::kRightClick, {at.x(), at.y()});
      });
      return list;
    }
    case tk::ControlKind::kProgress: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
    // Radio buttons send no notification; their state is read through IsChecked. All those of a
    // page are siblings, even if drawn inside different group boxes, so Qt treats them as one
    // exclusive group.
    case tk::ControlKind::kRadioButton:
      return new QRadioButton(text, parent);
    case tk::ControlKind::kCheckBox:
    case tk::ControlKind::kButton: {
      QAbstractButton* button = t.kind == tk::ControlKind::kCheckBox ? static_cast<QAbstractButton*>(new QCheckBox(text, parent))
                                                                      : new QPushButton(text, parent);
      const int id = t.id;
      // Uses clicked rather than toggled, so that a SetCheck from code does not come back to the
      // page as a user's click.
      QObject::connect(button, &QAbstractButton::clicked, button,
                       [&page, id] { page.OnNotify(id, tk::Notify::kClicked, {}); });
      return button;
    }
  }
  return nullptr;
}

// Gives null both for a control that is not a list and for a row outside 0 to count - 1. The row
// methods below rely on this for their bounds check.
QTreeWidgetItem* Row(QWidget* control, int row) {
  auto* list = dynamic_cast<QTreeWidget*>(control);
  if (list == nullptr || row < 0 || row >= list->topLevelItemCount()) return nullptr;
  return list->topLevelItem(row);
}

}  // namespace

// Id 129 becomes "ctl129". Creation and lookup both go through this function, so the format can
// change here alone.
QString ControlName(int id) { return QStringLiteral("ctl%1").arg(id); }

QEvent::Type MessageEvent::EventType() {
  // Registered once, on first use. Initialization of a function's static is thread-safe, which
  // matters because a worker may create the first event.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// ---- controls by id

QWidget* ControlWindow::Control(int id) const {
  // Searches direct children only, so the sheet's lookup does not find a page's control that has
  // the same id. An unknown id gives null, which the methods below turn into no action or a
  // default value.
  return root_->findChild<QWidget*>(ControlName(id), Qt::FindDirectChildrenOnly);
}

// Picks the meaning of "text" by widget type. For a path label the full string is stored first,
// since ShowElided reads it from the property.
void ControlWindow::SetText(int id, const std::string& text) {
  QWidget* control = Control(id);
  if (auto* label = dynamic_cast<QLabel*>(control)) {
    if (label->property(kPathEllipsis).toBool()) {
      label->setProperty(kFullText, Q(text));
      ShowElided(label);
    } else {
      label->setText(Q(text));
    }
  } else if (auto* edit = dynamic_cast<QPlainTextEdit*>(control)) {
    edit->setPlainText(LogView::FromPlatformText(Q(text)));
  } else if (auto* button = dynamic_cast<QAbstractButton*>(control)) {
    button->setText(Q(text));
  } else if (auto* box = dynamic_cast<QGroupBox*>(control)) {
    box->setTitle(Q(text));
  } else if (auto* combo = dynamic_cast<QComboBox*>(control)) {
    // Selects the item with exactly this text. Without a match findText returns -1, which leaves
    // nothing selected.
    combo->setCurrentIndex(combo->findText(Q(text)));
  }
}

std::string ControlWindow::Text(int id) const {
  QWidget* control = Control(id);
  if (auto* label = dynamic_cast<QLabel*>(control)) {
    // A path label answers with the full path, never the shortened one on screen, so SetText
    // followed by Text gives back the same string.
    return S(label->property(kPathEllipsis).toBool() ? label->property(kFullText).toString() : label->text());
  }
  if (auto* edit = dynamic_cast<QPlainTextEdit*>(control)) return S(edit->toPlainText());
  if (auto* button = dynamic_cast<QAbstractButton*>(control)) return S(button->text());
  if (auto* box = dynamic_cast<QGroupBox*>(control)) return S(box->title());
  if (auto* combo = dynamic_cast<QComboBox*>(control)) return S(combo->currentText());
  return {};
}

void ControlWindow::SetHint(int id, const std::string& text) {
  if (QWidget* control = Control(id)) control->setToolTip(Q(text));
}

void ControlWindow::Enable(int id, bool enable) {
  if (QWidget* control = Control(id)) control->setEnabled(enable);
}

bool ControlWindow::IsEnabled(int id) const {
  QWidget* control = Control(id);
  return control != nullptr && control->isEnabled();
}

void ControlWindow::Show(int id, bool show) {
  if (QWidget* control = Control(id)) control->setVisible(show);
}

// Shown as the window would have it: hidden only when hidden itself.
bool ControlWindow::IsShown(int id) const {
  // isVisible() would not do here: it is false for every control of a page that is itself not
  // shown.
  QWidget* control = Control(id);
  return control != nullptr && !control->isHidden();
}

void ControlWindow::SetCheck(int id, bool checked) {
  if (auto* button = dynamic_cast<QAbstractButton*>(Control(id))) button->setChecked(checked);
}

bool ControlWindow::IsChecked(int id) const {
  auto* button = dynamic_cast<QAbstractButton*>(Control(id));
  return button != nullptr && button->isChecked();
}

// Replaces the whole list and leaves nothing selected; a caller that wants a selection must make
// it afterwards.
void ControlWindow::SetItems(int id, const std::vector<std::string>& items) {
  auto* combo = dynamic_cast<QComboBox*>(Control(id));
  if (combo == nullptr) return;
  combo->clear();
  for (const std::string& item : items) combo->addItem(Q(item));
  // The closed list is narrow; its drop-down shows every item in full.
  // Measured with the view's font: its size hint is not known before it is first shown.
  const QFontMetrics metrics(combo->view()->font());
  int widest = 0;
  for (const std::string& item : items) widest = std::max(widest, metrics.horizontalAdvance(Q(item)));
  // The font is the closed box's while the text was measured in the view's; the margin is 16
  // horizontal dialog units on top of the widest item.
  combo->view()->setMinimumWidth(widest + tk::DialogUnits(combo->font()).X(kDropDownMarginDlu));
  // Qt selects the first item when one is added to an empty combo box, so the selection has to be
  // cleared after filling, not before.
  combo->setCurrentIndex(-1);
}

int ControlWindow::ItemCount(int id) const {
  auto* combo = dynamic_cast<QComboBox*>(Control(id));
  return combo != nullptr ? combo->count() : 0;
}

std::string ControlWindow::ItemText(int id, int index) const {
  auto* combo = dynamic_cast<QComboBox*>(Control(id));
  return combo != nullptr ? S(combo->itemText(index)) : std::string();
}

void ControlWindow::SelectItem(int id, int index) {
  if (auto* combo = dynamic_cast<QComboBox*>(Control(id))) {
    combo->setCurrentIndex(index);
    // The connection made in MakeControl fires only when the text changes. Selecting the item that
    // is already current would otherwise leave a tool tip put there by SetHint.
    combo->setToolTip(combo->currentText());
  }
}

// Returns -1 both when nothing is selected and when the control is not a combo box.
int ControlWindow::SelectedItem(int id) const {
  auto* combo = dynamic_cast<QComboBox*>(Control(id));
  return combo != nullptr ? combo->currentIndex() : -1;
}

void ControlWindow::AppendText(int id, const std::string& text) {
  if (auto* log = dynamic_cast<LogView*>(Control(id))) log->Append(Q(text));
}

void ControlWindow::ListSetColumns(int id, const std::vector<int>& widths) {
  auto* list = dynamic_cast<QTreeWidget*>(Control(id));
  if (list == nullptr) return;
  list->setColumnCount(static_cast<int>(widths.size()));
  // The widths go to Qt as pixels; they are not converted from dialog units and PlaceControls does
  // not rescale them.
  for (std::size_t i = 0; i < widths.size(); ++i) list->setColumnWidth(static_cast<int>(i), widths[i]);
}

void ControlWindow::ListSetImages(int id, int bitmap) {
  if (QWidget* list = Control(id)) list->setProperty("stbImages", bitmap);
}

void ControlWindow::ListDeleteAll(int id) {
  if (auto* list = dynamic_cast<QTreeWidget*>(Control(id))) list->clear();
}

void ControlWindow::ListInsertRow(int id, int index, const std::string& label, int image) {
  auto* list = dynamic_cast<QTreeWidget*>(Control(id));
  if (list == nullptr) return;
  auto* item = new QTreeWidgetItem;
  item->setText(0, Q(label));
  // A new row's data starts at 0, the same value ListData returns for a row that does not exist,
  // so 0 cannot be used to tell the two apart.
  item->setData(0, kRoleItemData, QVariant::fromValue<qint64>(0));
  list->insertTopLevelItem(index, item);
  // Asks the list where the item ended up instead of reusing `index`, so the image goes to this
  // very item.
  ListSetImage(id, list->indexOfTopLevelItem(item), image);
}

int ControlWindow::ListRowCount(int id) const {
  auto* list = dynamic_cast<QTreeWidget*>(Control(id));
  return list != nullptr ? list->topLevelItemCount() : 0;
}

void ControlWindow::ListSetText(int id, int row, int column, const std::string& text) {
  if (QTreeWidgetItem* item = Row(Control(id), row)) item->setText(column, Q(text));
}

std::string ControlWindow::ListText(int id, int row, int column) const {
  QTreeWidgetItem* item = Row(Control(id), row);
  return item != nullptr ? S(item->text(column)) : std::string();
}

void ControlWindow::ListSetImage(int id, int row, int image) {
  QTreeWidgetItem* item = Row(Control(id), row);
  if (item == nullptr) return;
  // The row images are the only image list the wizard has (bitmap 133).
  item->setIcon(0, pictures::RowImage(image));
  // An icon cannot be turned back into its index, so the index is stored beside it for ListImage.
  item->setData(0, kRoleImage, image);
}

int ControlWindow::ListImage(int id, int row) const {
  QTreeWidgetItem* item = Row(Control(id), row);
  return item != nullptr ? item->data(0, kRoleImage).toInt() : -1;
}

void ControlWindow::ListSetData(int id, int row, std::intptr_t data) {
  // Stored as a 64-bit integer, which holds a std::intptr_t on both 32-bit and 64-bit platforms;
  // ListData converts it back.
  if (QTreeWidgetItem* item = Row(Control(id), row)) item->setData(0, kRoleItemData, QVariant::fromValue<qint64>(data));
}

std::intptr_t ControlWindow::ListData(int id, int row) const {
  QTreeWidgetItem* item = Row(Control(id), row);
  return item != nullptr ? static_cast<std::intptr_t>(item->data(0, kRoleItemData).toLongLong()) : 0;
}

// Returns -1 when nothing is selected. In a list that allows several selected rows only one of
// them is reported, the first in Qt's list.
int ControlWindow::ListSelectedRow(int id) const {
  auto* list = dynamic_cast<QTreeWidget*>(Control(id));
  if (list == nullptr) return -1;
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return -1;
  return list->indexOfTopLevelItem(selected.constFirst());
}

void ControlWindow::ListSelectRow(int id, int row) {
  auto* list = dynamic_cast<QTreeWidget*>(Control(id));
  if (list == nullptr) return;
  // Needed in lists with extended selection, where setSelected adds to what is already selected. A
  // row out of range, such as -1, therefore just clears the selection.
  list->clearSelection();
  if (QTreeWidgetItem* item = Row(list, row)) {
    item->setSelected(true);
    list->setCurrentItem(item);
  }
}

void ControlWindow::ListRedraw(int id) {
  // repaint() draws before it returns, whereas update() would wait for the event loop. The rows
  // are drawn on the viewport, so that is the widget to repaint.
  if (auto* list = dynamic_cast<QTreeWidget*>(Control(id))) list->viewport()->repaint();
}

void ControlWindow::SetProgress(int id, int value) {
  // The bar was given the range 0 to 100; Qt ignores a value outside it and the bar stays where it
  // was.
  if (auto* bar = dynamic_cast<QProgressBar*>(Control(id))) bar->setValue(value);
}

void ControlWindow::ShowMessage(const std::string& text) { tk::MessageBox(root_, Q(text)); }

bool ControlWindow::AskYesNo(const std::string& text) { return tk::AskYesNo(root_, Q(text)); }

std::string ControlWindow::FileDialog(const tk::FileRequest& request) {
  tk::FileDialogRequest dialog;
  dialog.save = request.save;
  dialog.default_suffix = Q(request.extension);
  dialog.name_filters = tk::NameFiltersFromPairs(request.filter);
  dialog.directory = tk::FileDialogDirectory();
  dialog.initial_name = Q(request.initial_name);
  return S(tk::RunFileDialog(root_, dialog));
}

// Returns 0 when the resources have no such menu. The point is in screen coordinates, the same
// kind that OnNotify hands to the page with a click.
int ControlWindow::TrackPopupMenu(int menu, tk::Point screen) {
  const auto& menus = tk::wizard_resources().menus;
  const auto found = menus.find(menu);
  if (found == menus.end()) return 0;
  std::vector<tk::MenuItem> items;
  for (const tk::MenuItemTemplate& item : found->second) items.push_back({Q(item.text), item.command});
  return tk::TrackPopupMenu(root_, items, QPoint(screen.x, screen.y));
}

// Queues the message and returns at once; the root widget's event() handles it later, on its own
// thread. The window must be alive at the time of the call, so a thread that can outlast the sheet
// should use Poster instead.
void ControlWindow::Post(tk::Message message) { QCoreApplication::postEvent(root_, new MessageEvent(std::move(message))); }

// ---- pages

PageWidget::PageWidget(tk::PropertyPage& page, QWidget* sheet) : QWidget(sheet), ControlWindow(this), page_(page) {
  const tk::DialogUnits units(sheet->font());
  const auto& dialogs = tk::wizard_resources().dialogs;
  const auto found = dialogs.find(page.TemplateId());
  // A page without a template cannot be built at all, so this ends the program rather than going
  // on with an empty page.
  if (found == dialogs.end()) qFatal("no dialog template %d", page.TemplateId());
  const tk::DialogTemplate& dialog = found->second;
  // The page's own size is kept under the same property as its controls' rectangles, at origin
  // 0,0, and PlaceControls reads it from there.
  setProperty(kTemplateRect, QRect(0, 0, dialog.width, dialog.height));
  for (const tk::ControlTemplate& t : dialog.controls) {
    QWidget* control = MakeControl(t, page, this);
    if (control == nullptr) continue;
    // Template entries with a negative id stay unnamed: they are placed and shown but cannot be
    // reached through Control().
    if (t.id >= 0) control->setObjectName(ControlName(t.id));
    const int height = t.kind == tk::ControlKind::kComboBox ? kComboHeightDlu : t.height;
    control->setProperty(kTemplateRect, QRect(t.x, t.y, t.width, height));
    control->setEnabled(t.enabled);
    // An explicit hide() sticks: showing the page later does not bring this control up with it.
    if (!t.visible) control->hide();
  }
  // Must follow the loop, because it reads the rectangles stored there.
  PlaceControls(units);
  // Qt shows a child along with its parent unless it was hidden explicitly. Without this all pages
  // would appear at once when the sheet opens.
  hide();
}

// Starts from the template rectangles every time, never from the current geometry, so it can be
// called for one font size after another without rounding errors adding up.
void PageWidget::PlaceControls(const tk::DialogUnits& units) {
  const QRect page = property(kTemplateRect).toRect();
  resize(units.X(page.width()), units.Y(page.height()));
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QVariant rect = control->property(kTemplateRect);
    // Children without a stored rectangle did not come from the template and keep their own
    // geometry.
    if (!rect.isValid()) continue;
    const QRect r = rect.toRect();
    control->setGeometry(units.Rect(r.x(), r.y(), r.width(), r.height()));
  }
}

bool PageWidget::event(QEvent* event) {
  if (event->type() == MessageEvent::EventType()) {
    // A message the page does not take is dropped: nothing else wants it.
    page_.PreTranslateMessage(static_cast<MessageEvent*>(event)->message());
    return true;
  }
  // The elided text depends on the label's width, so it is worked out again here. The Show case
  // covers labels that were filled or placed while the page was hidden.
  if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (label->property(kPathEllipsis).toBool()) ShowElided(label);
    }
  }
  return QWidget::event(event);
}

// ---- the sheet

SheetDialog::SheetDialog(tk::WizardSheet& sheet, const QString& caption) : QDialog(nullptr), ControlWindow(this), sheet_(sheet) {
  setWindowTitle(caption);
  setWindowIcon(pictures::AppIcon());
  // Gives the sheet a font of its own. Pages take their first dialog units from it, and LayOut
  // later changes it for the sheet and its children together.
  setFont(QApplication::font());
  // Keys are delivered to the focused widget rather than to the sheet, so the filter sits on the
  // application. It sees the events of other windows too, and eventFilter has to sort those out.
  qApp->installEventFilter(this);
  // These three must exist before the first PlaceAll, which uses the result of Control() for each
  // without a null check.
  MakeButton(res::kIdBack, QStringLiteral("< Back"));
  MakeButton(res::kIdNext, QStringLiteral("Next >"));
  MakeButton(res::kIdCancel, QStringLiteral("Cancel"));
  separator_ = new QFrame(this);
  separator_->setFrameShape(QFrame::HLine);
  separator_->setFrameShadow(QFrame::Sunken);
}

SheetDialog::~SheetDialog() {
  qApp->removeEventFilter(this);
  // A page that outlives the sheet keeps its window and deletes it itself.
  for (const QPointer<PageWidget>& page : pages_) {
    // Left as children, the pages would be deleted by Qt together with the sheet, and a second
    // time by whoever holds the unique_ptr from CreatePage.
    if (page) page->setParent(nullptr);
  }
  if (mailbox_) {
    // Waits for a Post in progress. After this, Post returns false, and Qt discards any events
    // still queued for the sheet when the object is destroyed.
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->target = nullptr;
  }
}

QPushButton* SheetDialog::MakeButton(int id, const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(ControlName(id));
  // Push buttons in a QDialog are auto-default unless told otherwise, which would let Enter click
  // this one; Enter is meant to go through PreTranslateKey.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, id] { sheet_.ButtonClicked(id); });
  return button;
}

void SheetDialog::SetTitle(const std::string& text) { setWindowTitle(Q(text)); }

std::string SheetDialog::Title() const { return S(windowTitle()); }

// The caller owns the page window. The sheet keeps only a QPointer, which turns null if the page
// is deleted first, as well as being its Qt parent.
std::unique_ptr<tk::Window> SheetDialog::CreatePage(tk::PropertyPage& page) {
  auto widget = std::make_unique<PageWidget>(page, this);
  pages_.push_back(widget.get());
  return widget;
}

// The sheet fits the screen it opens on: on a small screen (or a large
// scale) the font, and with it every dialog unit, shrinks until it does.
void SheetDialog::LayOut() {
  // PlaceAll takes the sheet's size from the first page, so there is nothing to lay out without
  // one.
  if (pages_.empty()) return;
  const QScreen* on = screen();
  if (on == nullptr) {
    PlaceAll();
    return;
  }
  // Only the height is reduced: an available area of 1280 x 720 leaves room for a sheet of 1280 x
  // 680.
  const QSize room = on->availableGeometry().size() - QSize(0, kFrameAllowance);
  // pointSizeF() is -1 for a font set in pixels; QFontInfo then supplies the size in points.
  const qreal points = font().pointSizeF() > 0 ? font().pointSizeF() : QFontInfo(font()).pointSizeF();
  // Tries one font size for real and reports the sheet's resulting extent. The font has to be set
  // before PlaceAll, which derives its dialog units from it.
  const auto at = [this](double size) {
    QFont resized = font();
    resized.setPointSizeF(size);
    setFont(resized);
    PlaceAll();
    return tk::Extent{width(), height()};
  };
  // Leaves the sheet placed at the size it chose.
  tk::FittingPointSize(points, {room.width(), room.height()}, at);
}

void SheetDialog::PlaceAll() {
  const tk::DialogUnits units(font());
  for (const QPointer<PageWidget>& page : pages_) {
    if (page) page->PlaceControls(units);
  }
  // The first page's size stands for all pages and must be read after they were placed with the
  // new units. That page must still exist here.
  const QSize page_size = pages_.front()->size();
  for (const QPointer<PageWidget>& page : pages_) {
    if (page) page->move(0, 0);
  }
  // If a dialog unit were 2 pixels both ways and the page 400 x 300, the separator would be at y
  // 308 and the buttons at y 324, 100 x 28 in size. Cancel would start at x 286, Next at 172 and
  // Back at 72, touching Next, and the sheet would be 400 x 366.
  const int separator_y = page_size.height() + units.Y(kSeparatorGapDlu);
  separator_->setGeometry(0, separator_y, page_size.width(), 2);
  const int button_w = units.X(kButtonWidthDlu);
  const int button_h = units.Y(kButtonHeightDlu);
  const int button_y = separator_y + 2 + units.Y(kMarginDlu);
  const int cancel_x = page_size.width() - units.X(kMarginDlu) - button_w;
  const int next_x = cancel_x - units.X(kMarginDlu) - button_w;
  Control(res::kIdCancel)->setGeometry(cancel_x, button_y, button_w, button_h);
  Control(res::kIdNext)->setGeometry(next_x, button_y, button_w, button_h);
  Control(res::kIdBack)->setGeometry(next_x - button_w, button_y, button_w, button_h);
  setFixedSize(page_size.width(), button_y + button_h + units.Y(kMarginDlu));
}

// Changes this page only. All pages lie on the same spot, so the caller has to hide the previous
// one.
void SheetDialog::ShowPage(tk::PropertyPage& page, bool show) {
  if (QWidget* widget = WidgetOf(page)) widget->setVisible(show);
}

tk::Rect SheetDialog::ClientRect() const {
  const QRect client = rect();
  // QRect's right() and bottom() name the last pixel inside, while tk::Rect uses the edge after
  // it: a client area 400 wide has right() 399 and yields 400.
  return {client.left(), client.top(), client.right() + 1, client.bottom() + 1};
}

// The rectangle is in pixels and the label gets no template rectangle, so PlaceAll does not move
// it. It belongs after the layout is final.
void SheetDialog::CreateStatic(int id, const std::string& text, const tk::Rect& r, const std::string& hint) {
  auto* label = new QLabel(Q(text), this);
  label->setObjectName(ControlName(id));
  label->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
  label->setEnabled(false);  // drawn greyed, like the platform's etched footer
  label->setToolTip(Q(hint));
  // A child added to a window that is already visible stays hidden until it is shown explicitly.
  label->show();
}

// The returned function shares ownership of the mailbox, so it can still be called after the sheet
// is gone and then returns false. Call Poster itself on the sheet's thread, as the mailbox is set
// up without a lock; the function it returns may run on any thread.
tk::MessagePoster SheetDialog::Poster() {
  if (!mailbox_) {
    mailbox_ = std::make_shared<MessageMailbox>();
    mailbox_->target = this;
  }
  return [mailbox = mailbox_](tk::Message message) { return mailbox->Post(std::move(message)); };
}

bool SheetDialog::event(QEvent* event) {
  if (event->type() == MessageEvent::EventType()) {
    // Runs on the sheet's thread even if a worker posted the message, so the handlers may touch
    // widgets.
    sheet_.Dispatch(static_cast<MessageEvent*>(event)->message());
    return true;
  }
  return QDialog::event(event);
}

// Key presses in the sheet's window go through the pre-translation of the
// page they are in, then of the sheet, before any control sees them.
bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) {
    // The pointer identifies a key press only while that event is being delivered. Forgetting it
    // at the next other event keeps a later key press at the same address from being mistaken for
    // it.
    passed_key_ = nullptr;
    return false;
  }
  // A key nobody took travels on to the parents; it is pre-translated once.
  if (event == passed_key_) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  // Leaves out non-widget receivers and other windows. An open drop-down list or a message box is
  // a window of its own, so Escape there does not reach the sheet.
  if (target == nullptr || target->window() != this) return false;
  const std::intptr_t key = VirtualKey(static_cast<QKeyEvent*>(event)->key());
  if (key != 0) {
    tk::PropertyPage* page = nullptr;
    // Climbs from the focused control to the page around it. For the sheet's own buttons there is
    // none, and PreTranslateKey gets a null page.
    for (QWidget* w = target; w != nullptr && w != this && page == nullptr; w = w->parentWidget()) {
      if (auto* widget = dynamic_cast<PageWidget*>(w)) page = &widget->page();
    }
    // Returning true swallows the key: neither the control nor QDialog's own Escape and Enter
    // handling sees it.
    if (sheet_.PreTranslateKey(page, key)) return true;
  }
  passed_key_ = event;
  return false;
}

// The close box: the platform turns a click on it into WM_CLOSE unless the
// pre-translation takes the click.
void SheetDialog::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window; what happens next is up to
  // CloseBoxClicked.
  event->ignore();
  sheet_.CloseBoxClicked();
}

void SheetDialog::showEvent(QShowEvent* event) {
  // Comes before QDialog's own handling, and from here it covers both ShowModeless and RunModal.
  sheet_.EnsureCreated();
  QDialog::showEvent(event);
}

// ---- access

QWidget* WidgetOf(const tk::PropertyPage& page) { return dynamic_cast<PageWidget*>(&page.Dlg()); }
QDialog* WidgetOf(const tk::WizardSheet& sheet) { return dynamic_cast<SheetDialog*>(&sheet.Dlg()); }
QWidget* ControlOf(const tk::PropertyPage& page, int id) {
  auto* widget = dynamic_cast<PageWidget*>(&page.Dlg());
  return widget != nullptr ? widget->Control(id) : nullptr;
}
QWidget* ControlOf(const tk::WizardSheet& sheet, int id) {
  auto* dialog = dynamic_cast<SheetDialog*>(&sheet.Dlg());
  return dialog != nullptr ? dialog->Control(id) : nullptr;
}

tk::WizardSheet* SheetOf(QWidget* widget) {
  auto* dialog = dynamic_cast<SheetDialog*>(widget);
  return dialog != nullptr ? &dialog->sheet() : nullptr;
}

}  // namespace tkqt

namespace tk {

std::unique_ptr<SheetWindow> CreateSheetWindow(WizardSheet& sheet, const std::string& caption) {
  return std::make_unique<tkqt::SheetDialog>(sheet, QString::fromStdString(caption));
}

// An unknown id gives an empty string, which a caller cannot tell from a resource that is itself
// empty.
std::string ResourceString(int id) {
  const auto& strings = wizard_resources().strings;
  const auto found = strings.find(id);
  return found != strings.end() ? found->second : std::string();
}

}  // namespace tk
