// Writes the wizard's pictures as the bitmaps of the Windows build's resource
// script: the same drawings the Qt toolkit paints, at the size the dialog
// templates give them under the templates' font at 96 DPI.
//   stbupgrade-gui-pictures FOLDER
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "app/resource_ids.h"
#include "app/toolkit/qt/pictures.h"

namespace {

// A dialog unit of the templates' "MS Sans Serif" 10 point at 96 DPI, in pixels.
constexpr double kUnitX = 1.75;
constexpr double kUnitY = 2.0;
// The face colour of a dialog: bitmaps have no transparency.
const QColor kDialogFace(0xf0, 0xf0, 0xf0);
// The row images' background, the list's own: the image list takes the corner pixel's colour as
// transparent, and the drawing's soft edges blend into it.
const QColor kMaskColour(0xff, 0xff, 0xff);

struct Picture {
  int id;
  const char* name;
  int width_units;
  int height_units;
};

constexpr Picture kPictures[] = {
    {res::kBitmapConnect, "connect.bmp", 208, 59},
    {res::kBitmapSelect, "select.bmp", 92, 193},
    {res::kBitmapProcess, "process.bmp", 92, 193},
};

bool Save(const QImage& image, const QString& path) {
  if (image.convertToFormat(QImage::Format_RGB888).save(path, "BMP")) return true;
  std::fprintf(stderr, "stbupgrade-gui-pictures: cannot write %s\n", path.toLocal8Bit().constData());
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: stbupgrade-gui-pictures FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // Drawing needs fonts, not a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  bool ok = true;
  for (const Picture& picture : kPictures) {
    QImage image(static_cast<int>(picture.width_units * kUnitX), static_cast<int>(picture.height_units * kUnitY),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(kDialogFace);
    QPainter painter(&image);
    pictures::Paint(picture.id, painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.end();
    ok = Save(image, folder + QLatin1Char('/') + QString::fromLatin1(picture.name)) && ok;
  }
  // The two row images side by side, as the list view's image list loads them.
  QImage rows(2 * res::kRowImageSize, res::kRowImageSize, QImage::Format_ARGB32_Premultiplied);
  rows.fill(kMaskColour);
  QPainter painter(&rows);
  for (int index : {res::kRowImageNoFile, res::kRowImageFileChosen}) {
    painter.drawPixmap(index * res::kRowImageSize, 0, pictures::RowImage(index).pixmap(res::kRowImageSize));
  }
  painter.end();
  ok = Save(rows, folder + QStringLiteral("/row_images.bmp")) && ok;
  return ok ? 0 : 1;
}
