#pragma once
// The wizard's pictures, painted at whatever size they are shown: the set-top
// box of the Connect page (131), the side panels of the Select (129) and
// Process (130) pages, and the two row images (133).
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace pictures {

// Paints bitmap `id` into `area`; unknown ids paint nothing.
void Paint(int id, QPainter& painter, const QRectF& area);
QPixmap Render(int id, const QSize& size);
// Row image 0 (no file) or 1 (file chosen), 16 x 16.
QIcon RowImage(int index);
// A small set-top box for the window icon.
QIcon AppIcon();

// A static picture control.
class PictureControl : public QWidget {
 public:
  PictureControl(int id, QWidget* parent);
  int BitmapId() const { return id_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int id_;
};

}  // namespace pictures
