#pragma once
// Dialog units: template coordinates scaled by the dialog font, a quarter of
// the average character width across and an eighth of the height down.
#include <QFont>
#include <QFontMetrics>
#include <QRect>

namespace tk {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    base_x_ = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
    base_y_ = metrics.height();
  }

  int X(int dlu) const { return Scale(dlu, base_x_, 4); }
  int Y(int dlu) const { return Scale(dlu, base_y_, 8); }
  QRect Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }

 private:
  // Rounds to nearest like the platform's MulDiv.
  static int Scale(int value, int base, int divisor) {
    const int product = value * base;
    return product >= 0 ? (product + divisor / 2) / divisor : -((-product + divisor / 2) / divisor);
  }

  int base_x_ = 0;
  int base_y_ = 0;
};

}  // namespace tk
