/*
 * Implements a wizard page as a hidden child of its sheet, whose controls carry their numeric id
 * in the Qt object name. Place writes that name and GetDlgItem searches by it. Posted messages
 * pass through Qt's event queue to event, which hands them to PreTranslateMessage.
 */
#include "app/property_page.h"

#include <QCoreApplication>

#include "app/resource_ids.h"
#include "app/wizard_sheet.h"

namespace tk {

QString ControlName(int id) { return QStringLiteral("ctl%1").arg(id); }

PropertyPage::PropertyPage(int template_id, WizardSheet* sheet)
    : QWidget(sheet), template_id_(template_id), sheet_(sheet), units_(sheet->font()) {
  resize(units_.X(res::kPageWidthDlu), units_.Y(res::kPageHeightDlu));
  hide();
}

QWidget* PropertyPage::GetDlgItem(int id) const {
  return findChild<QWidget*>(ControlName(id), Qt::FindDirectChildrenOnly);
}

bool PropertyPage::PreTranslateMessage(const Message&) { return false; }

void PropertyPage::PostMessage(Message message) {
  // The queue owns the event and deletes it after delivery, so it must come from new.
  QCoreApplication::postEvent(this, new MessageEvent(std::move(message)));
}

void PropertyPage::Place(QWidget* control, int id, int x, int y, int width, int height) {
  control->setParent(this);
  // Id 0 leaves the object name alone, so GetDlgItem cannot find such a control by id.
  if (id != 0) control->setObjectName(ControlName(id));
  control->setGeometry(units_.Rect(x, y, width, height));
}

bool PropertyPage::event(QEvent* event) {
  if (event->type() == MessageEvent::EventType()) {
    // A message the page does not take is dropped: nothing else wants it.
    PreTranslateMessage(static_cast<MessageEvent*>(event)->message());
    return true;
  }
  return QWidget::event(event);
}

}  // namespace tk
