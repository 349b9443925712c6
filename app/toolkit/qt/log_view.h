#pragma once
// The pages' log: a read-only multi-line edit that the worker's texts are
// appended to. Texts carry the platform's "\r\n" line ends; the control
// holds plain "\n".
#include <QPlainTextEdit>

class LogView : public QPlainTextEdit {
 public:
  enum class Scrolling { kBarless, kVerticalBar };
  LogView(Scrolling scrolling, QWidget* parent = nullptr);

  // Appends the text and brings the end of the log into view.
  void Append(const QString& text);
  void Clear() { clear(); }
  QString Text() const { return toPlainText(); }

  // "\r\n" and a lone "\r" become "\n".
  static QString FromPlatformText(const QString& text);
};
