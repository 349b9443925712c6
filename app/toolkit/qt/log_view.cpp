/*
 * Sets up a read-only log and appends text at its end, turning the platform's line ends into the
 * control's own before insertion and scrolling down afterwards.
 */
#include "app/toolkit/qt/log_view.h"

#include <QScrollBar>

LogView::LogView(Scrolling scrolling, QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  if (scrolling == Scrolling::kBarless) {
    // Scrolls with the text in both directions but shows no bars.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  } else {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
}

QString LogView::FromPlatformText(const QString& text) {
  QString plain = text;
  // Pairs go first; replacing lone "\r" first would turn each "\r\n" into two line ends.
  plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return plain;
}

void LogView::Append(const QString& text) {
  if (text.isEmpty()) return;
  // A separate cursor, so the text lands at the end even if the user has clicked or selected
  // elsewhere.
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertText(FromPlatformText(text));
  setTextCursor(end);
  ensureCursorVisible();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
