/*
 * Draws the wizard's pictures as vector shapes at the size asked for. Paint picks a painting by
 * resource id; Render uses it to fill a pixmap and PictureControl to answer paint events. The side
 * panels fill their whole area, then draw on a fixed grid that PanelGrid scales and centres, while
 * the connect picture works out its own scale. Row images and the application icon bypass Paint
 * and set up their own painters. The shape helpers leave their last pen and brush on the painter,
 * so a caller sets its own before drawing more.
 */
#include "app/toolkit/qt/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>

#include "app/resource_ids.h"

namespace pictures {
namespace {

// Side panels are drawn on a 92 x 193 grid, the panel's size in dialog units.
constexpr qreal kPanelWidth = 92;
constexpr qreal kPanelHeight = 193;

const QColor kPanelTop(0x15, 0x2f, 0x4d);
const QColor kPanelBottom(0x1d, 0x6b, 0x86);
const QColor kAccent(0x3c, 0xd0, 0xc0);
const QColor kPaper(0xfb, 0xfb, 0xf8);
const QColor kInk(0x3a, 0x6e, 0xa5);

// The set-top box seen slightly from above, filling `r` (about 4:1).
void DrawBox(QPainter& p, const QRectF& r) {
  // All measures are shares of `r`, so the box keeps its look at any size. For 112 x 36, depth is
  // 7.92, side 5.6 and feet 2.88, which leaves a front of 106.4 x 25.2.
  const qreal depth = r.height() * 0.22;  // the top face
  const qreal side = r.width() * 0.05;    // the right face
  const qreal feet = r.height() * 0.08;
  const QRectF front(r.left(), r.top() + depth, r.width() - side, r.height() - depth - feet);

  QPainterPath top;
  top.moveTo(front.topLeft());
  top.lineTo(r.left() + side, r.top());
  top.lineTo(r.right(), r.top());
  top.lineTo(front.topRight());
  top.closeSubpath();
  QLinearGradient top_fill(r.topLeft(), front.topLeft());
  top_fill.setColorAt(0, QColor(0x8d, 0x94, 0x9e));
  top_fill.setColorAt(1, QColor(0x5a, 0x61, 0x6b));
  p.setPen(QPen(QColor(0x2a, 0x2e, 0x35), 1));
  p.setBrush(top_fill);
  p.drawPath(top);

  QPainterPath right;
  right.moveTo(front.topRight());
  right.lineTo(r.right(), r.top());
  // Ends `depth` above the front's bottom, which keeps the lower edge parallel to the upper one.
  right.lineTo(r.right(), front.bottom() - depth);
  right.lineTo(front.bottomRight());
  right.closeSubpath();
  p.setBrush(QColor(0x26, 0x2a, 0x31));
  p.drawPath(right);

  QLinearGradient front_fill(front.topLeft(), front.bottomLeft());
  front_fill.setColorAt(0, QColor(0x4a, 0x50, 0x5a));
  front_fill.setColorAt(1, QColor(0x1c, 0x1f, 0x25));
  p.setBrush(front_fill);
  p.drawRoundedRect(front, front.height() * 0.08, front.height() * 0.08);

  // Display with the bootloader's prompt.
  const QRectF display(front.left() + front.width() * 0.36, front.top() + front.height() * 0.25,
                       front.width() * 0.28, front.height() * 0.45);
  p.setPen(QPen(QColor(0x0a, 0x0d, 0x12), 1));
  p.setBrush(QColor(0x08, 0x1a, 0x2c));
  p.drawRoundedRect(display, 2, 2);
  QFont digits(QStringLiteral("Monospace"));
  digits.setStyleHint(QFont::TypeWriter);
  digits.setBold(true);
  // The floor keeps the size valid in tiny boxes: in the 16 pixel icon the display is about 2.1
  // high, which would truncate to a size of 1.
  digits.setPixelSize(std::max(4, static_cast<int>(display.height() * 0.7)));
  p.setFont(digits);
  p.setPen(kAccent);
  p.drawText(display, Qt::AlignCenter, QStringLiteral("BOOT"));

  // Power and link lamps.
  const qreal lamp = front.height() * 0.11;
  const QPointF lamp_at(front.left() + front.width() * 0.08, front.center().y());
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x4c, 0xe0, 0x5a));
  p.drawEllipse(lamp_at, lamp, lamp);
  p.setBrush(QColor(0xf0, 0x6a, 0x3a));
  // Centres 3.2 radii apart leave a gap of 1.2 radii between the lamps.
  p.drawEllipse(lamp_at + QPointF(lamp * 3.2, 0), lamp, lamp);

  // Front keys.
  p.setBrush(QColor(0xa9, 0xb0, 0xba));
  const qreal key_w = front.width() * 0.045;
  const qreal key_h = front.height() * 0.16;
  for (int i = 0; i < 3; ++i) {
    // The keys start at 0.74, 0.81 and 0.88 of the front's width and are 0.045 wide, so the last
    // ends at 0.925, inside the front.
    const QRectF key(front.left() + front.width() * (0.74 + 0.07 * i), front.center().y() - key_h / 2, key_w, key_h);
    p.drawRoundedRect(key, key_h * 0.3, key_h * 0.3);
  }

  // Feet.
  p.setBrush(QColor(0x14, 0x16, 0x1a));
  const qreal foot_w = front.width() * 0.08;
  // The front stopped short by `feet`, so feet hung from its bottom edge end exactly at the bottom
  // of `r`.
  p.drawRect(QRectF(front.left() + front.width() * 0.06, front.bottom(), foot_w, feet));
  p.drawRect(QRectF(front.right() - front.width() * 0.06 - foot_w, front.bottom(), foot_w, feet));
}

// A nine-pin serial plug facing left, its shell filling `r`.
void DrawSerialPlug(QPainter& p, const QRectF& r) {
  QPainterPath shell;
  const qreal slant = r.height() * 0.18;
  shell.moveTo(r.left(), r.top());
  // The shell bulges past `r` here by a fifth of the slant, above and below: 0.576 for a height of
  // 16.
  shell.lineTo(r.left() + r.width() * 0.35, r.top() - slant * 0.2);
  shell.lineTo(r.right(), r.top() + slant);
  shell.lineTo(r.right(), r.bottom() - slant);
  shell.lineTo(r.left() + r.width() * 0.35, r.bottom() + slant * 0.2);
  shell.lineTo(r.left(), r.bottom());
  shell.closeSubpath();
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, QColor(0xc9, 0xcf, 0xd6));
  fill.setColorAt(1, QColor(0x7d, 0x85, 0x90));
  p.setPen(QPen(QColor(0x44, 0x4a, 0x52), 1));
  p.setBrush(fill);
  p.drawPath(shell);

  // The pin face: two rows, five and four.
  const QRectF face(r.left() - r.width() * 0.18, r.top() + r.height() * 0.18, r.width() * 0.2, r.height() * 0.64);
  p.setBrush(QColor(0x2b, 0x2f, 0x36));
  p.drawRoundedRect(face, 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe8, 0xc5, 0x5c));
  const qreal pin = std::max<qreal>(1.0, face.width() * 0.12);
  for (int i = 0; i < 5; ++i) {
    // Five pins run from 0.12 to 0.88 of the face's height. The four below start at 0.21 with the
    // same 0.19 step, which puts them about halfway between these.
    p.drawEllipse(QPointF(face.left() + face.width() * 0.32, face.top() + face.height() * (0.12 + 0.19 * i)), pin, pin);
  }
  for (int i = 0; i < 4; ++i) {
    p.drawEllipse(QPointF(face.left() + face.width() * 0.7, face.top() + face.height() * (0.21 + 0.19 * i)), pin, pin);
  }
}

// Connect page: the box, a serial cable and its plug, with data on the line.
void PaintConnect(QPainter& p, const QRectF& area) {
  // One scale for both directions keeps the proportions; the smaller ratio makes the 208 x 59 grid
  // fit. An area of 416 x 177 gives min(2, 3) = 2, so the grid is 416 x 118 and starts 29.5 below
  // the area's top.
  const qreal s = std::min(area.width() / 208.0, area.height() / 59.0);
  const QRectF grid(area.center().x() - 104 * s, area.center().y() - 29.5 * s, 208 * s, 59 * s);
  auto at = [&](qreal x, qreal y) { return QPointF(grid.left() + x * s, grid.top() + y * s); };

  const QRectF box(at(8, 12), QSizeF(112 * s, 36 * s));
  DrawBox(p, box);

  QPainterPath cable;
  // Starts just inside the box's right edge at 120, so no gap shows; the box must therefore be
  // drawn first.
  cable.moveTo(at(118, 34));
  cable.cubicTo(at(150, 34), at(140, 14), at(178, 22));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x3b, 0x40, 0x48), 3.2 * s, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable);
  // The same path again, thinner and lighter, leaves the first stroke visible as a dark rim on
  // both sides.
  p.setPen(QPen(QColor(0x6b, 0x72, 0x7d), 1.2 * s, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable);

  // Bits travelling along the cable.
  p.setPen(Qt::NoPen);
  for (int i = 1; i <= 5; ++i) {
    // Sixths of the path, from 1/6 to 5/6, keep the dots off both ends; their opacity rises from
    // 0.55 to 0.95 towards the plug.
    const qreal t = i / 6.0;
    QColor dot = kAccent;
    dot.setAlphaF(0.45 + 0.1 * i);
    p.setBrush(dot);
    p.drawEllipse(cable.pointAtPercent(t) + QPointF(0, -4.5 * s), 1.4 * s, 1.4 * s);
  }

  DrawSerialPlug(p, QRectF(at(182, 14), QSizeF(20 * s, 16 * s)));
}

void FillPanel(QPainter& p, const QRectF& area) {
  QLinearGradient fill(area.topLeft(), area.bottomLeft());
  fill.setColorAt(0, kPanelTop);
  fill.setColorAt(1, kPanelBottom);
  p.fillRect(area, fill);
  // Faint diagonal lines for texture.
  p.save();
  // The diagonals start and end outside the area's sides, so they need the clip; the restore below
  // lifts it again.
  p.setClipRect(area);
  QColor line(255, 255, 255, 14);
  p.setPen(QPen(line, 1));
  // Each line climbs at 45 degrees, moving right by the area's height. Starting one height to the
  // left makes the first line end at the top left corner, so the texture covers the upper left
  // too.
  for (qreal x = area.left() - area.height(); x < area.right(); x += 9) {
    p.drawLine(QPointF(x, area.bottom()), QPointF(x + area.height(), area.top()));
  }
  p.restore();
}

// A sheet of paper with a folded corner and lines of code.
void DrawDocument(QPainter& p, const QRectF& r, bool with_label) {
  const qreal fold = r.width() * 0.28;
  QPainterPath page;
  page.moveTo(r.topLeft());
  page.lineTo(r.right() - fold, r.top());
  page.lineTo(r.right(), r.top() + fold);
  page.lineTo(r.bottomRight());
  page.lineTo(r.bottomLeft());
  page.closeSubpath();
  p.setPen(QPen(QColor(0x1b, 0x3a, 0x5a), 1));
  p.setBrush(kPaper);
  p.drawPath(page);
  QPainterPath corner;
  corner.moveTo(r.right() - fold, r.top());
  corner.lineTo(r.right() - fold, r.top() + fold);
  corner.lineTo(r.right(), r.top() + fold);
  corner.closeSubpath();
  p.setBrush(QColor(0xd5, 0xdd, 0xe6));
  p.drawPath(corner);

  p.setPen(QPen(kInk, std::max<qreal>(1.0, r.height() * 0.025), Qt::SolidLine, Qt::RoundCap));
  const int lines = 6;
  for (int i = 0; i < lines; ++i) {
    // The lines start below the fold and end above the label: on a sheet 58 high and 44 wide the
    // last is about 38.7 down, and the label starts at 44.08.
    const qreal y = r.top() + fold + r.height() * 0.08 + i * r.height() * 0.075;
    // i * 7 % 4 runs 0, 3, 2, 1, 0, 3, giving uneven lengths of 0.35 to 0.65 of the width without
    // random numbers, so each repaint looks the same.
    const qreal length = r.width() * (0.35 + 0.1 * ((i * 7) % 4));
    const qreal indent = r.width() * (i % 3 == 1 ? 0.2 : 0.12);
    p.drawLine(QPointF(r.left() + indent, y), QPointF(std::min(r.right() - r.width() * 0.1, r.left() + indent + length), y));
  }
  if (with_label) {
    const QRectF label(r.left() + r.width() * 0.12, r.bottom() - r.height() * 0.24, r.width() * 0.76, r.height() * 0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRoundedRect(label, 2, 2);
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(4, static_cast<int>(label.height() * 0.72)));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignCenter, QStringLiteral("BIN"));
  }
}

void DrawArrowDown(QPainter& p, QPointF from, QPointF to, qreal width) {
  p.setPen(QPen(kAccent, width, Qt::SolidLine, Qt::RoundCap));
  // Stops 1.5 widths short of the tip. The round cap adds half a width, which still ends inside
  // the 2.6 widths of the head, so the point stays sharp. The offsets are vertical only, so `to`
  // must lie straight below `from`.
  p.drawLine(from, to - QPointF(0, width * 1.5));
  QPainterPath head;
  head.moveTo(to);
  head.lineTo(to + QPointF(-width * 2.2, -width * 2.6));
  head.lineTo(to + QPointF(width * 2.2, -width * 2.6));
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawPath(head);
}

// Maps the 92 x 193 panel grid uniformly into the area, centred.
QTransform PanelGrid(const QRectF& area) {
  const qreal s = std::min(area.width() / kPanelWidth, area.height() / kPanelHeight);
  QTransform t;
  // Points are scaled first and then moved, though the calls stand the other way round. An area of
  // 184 x 579 gives a scale of 2 and a shift of (0, 96.5).
  t.translate(area.center().x() - kPanelWidth * s / 2, area.center().y() - kPanelHeight * s / 2);
  t.scale(s, s);
  return t;
}

// Select page: the firmware file on its way into the box.
void PaintSelect(QPainter& p, const QRectF& area) {
  FillPanel(p, area);
  p.save();
  // `true` combines the grid with the transform already on the painter instead of replacing it.
  // The panel is filled before this because it takes the area's own coordinates.
  p.setTransform(PanelGrid(area), true);
  DrawDocument(p, QRectF(24, 28, 44, 58), true);
  DrawArrowDown(p, QPointF(46, 96), QPointF(46, 128), 3.0);
  DrawBox(p, QRectF(12, 138, 68, 20));
  p.restore();
}

// Process page: a ring and a bar filling up above the box.
void PaintProcess(QPainter& p, const QRectF& area) {
  FillPanel(p, area);
  p.save();
  p.setTransform(PanelGrid(area), true);
  const QRectF ring(20, 26, 52, 52);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 45), 7, Qt::SolidLine, Qt::FlatCap));
  p.drawEllipse(ring);
  p.setPen(QPen(kAccent, 7, Qt::SolidLine, Qt::RoundCap));
  // Angles are in sixteenths of a degree, and a negative span runs clockwise; 230 of 360 degrees
  // shows the ring about 64 percent full.
  p.drawArc(ring, 90 * 16, -230 * 16);  // clockwise from the top
  DrawDocument(p, QRectF(37, 38, 18, 26), false);

  // A segmented bar, most segments lit.
  const int segments = 8;
  for (int i = 0; i < segments; ++i) {
    // Six of eight are lit; the rest take the same faint white as the ring's track.
    QColor c = i < 6 ? kAccent : QColor(255, 255, 255, 45);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // A step of 8.2 and a width of 6.4 leave gaps of 1.8; the bar runs from 14 to 77.8, about
    // centred on the 92 wide grid.
    p.drawRoundedRect(QRectF(14 + i * 8.2, 98, 6.4, 9), 1.2, 1.2);
  }
  DrawArrowDown(p, QPointF(46, 114), QPointF(46, 132), 2.6);
  DrawBox(p, QRectF(12, 138, 68, 20));
  p.restore();
}

// Offsets are fixed and do not scale with `r`; the badge reaches 15.7 from the top left corner, so
// `r` needs to be about 16 x 16.
void PaintRowImage(QPainter& p, const QRectF& r, bool chosen) {
  const QRectF sheet(r.left() + 2.5, r.top() + 1.5, 10, 13);
  const qreal fold = 3.5;
  QPainterPath page;
  page.moveTo(sheet.topLeft());
  page.lineTo(sheet.right() - fold, sheet.top());
  page.lineTo(sheet.right(), sheet.top() + fold);
  page.lineTo(sheet.bottomRight());
  page.lineTo(sheet.bottomLeft());
  page.closeSubpath();
  p.setPen(QPen(chosen ? QColor(0x2a, 0x5f, 0x9e) : QColor(0x8c, 0x8c, 0x8c), 1));
  p.setBrush(chosen ? QColor(Qt::white) : QColor(0xee, 0xee, 0xee));
  p.drawPath(page);
  // An unchosen row ends here with a plain grey sheet; the text lines and the green tick mark a
  // chosen one.
  if (!chosen) return;
  p.setPen(QPen(QColor(0x5b, 0x8c, 0xc8), 1));
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(sheet.left() + 2, sheet.top() + 5 + i * 2.2), QPointF(sheet.right() - 2.5, sheet.top() + 5 + i * 2.2));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2e, 0x9d, 0x3a));
  p.drawEllipse(QPointF(r.left() + 11.5, r.top() + 11.5), 4.2, 4.2);
  p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(r.left() + 9.4, r.top() + 11.6);
  tick.lineTo(r.left() + 11.0, r.top() + 13.2);
  tick.lineTo(r.left() + 13.8, r.top() + 9.9);
  p.drawPath(tick);
}

}  // namespace

void Paint(int id, QPainter& painter, const QRectF& area) {
  // The save and restore pair hands the caller's painter back with its pen, brush, transform and
  // render hints as they were. An unknown id draws nothing.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  switch (id) {
    case res::kBitmapConnect:
      PaintConnect(painter, area);
      break;
    case res::kBitmapSelect:
      PaintSelect(painter, area);
      break;
    case res::kBitmapProcess:
      PaintProcess(painter, area);
      break;
    default:
      break;
  }
  painter.restore();
}

QPixmap Render(int id, const QSize& size) {
  QPixmap pixmap(size);
  // A new pixmap's content is undefined, and the connect picture paints no background, so it is
  // cleared first.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  Paint(id, painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

QIcon RowImage(int index) {
  QPixmap pixmap(res::kRowImageSize, res::kRowImageSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // An index other than kRowImageFileChosen gets the unchosen picture.
  PaintRowImage(painter, QRectF(0, 0, res::kRowImageSize, res::kRowImageSize), index == res::kRowImageFileChosen);
  return QIcon(pixmap);
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawing anew at each size, not scaling one picture, keeps the outline one unit wide. The box
    // spans the full width and 0.3 to 0.72 of the height, so it is squatter than the 4:1
    // elsewhere.
    DrawBox(painter, QRectF(0, size * 0.3, size, size * 0.42));
    // The painter lets go of the pixmap before the icon takes it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

PictureControl::PictureControl(int id, QWidget* parent) : QWidget(parent), id_(id) {
  // Mouse events pass through to whatever lies beneath the picture.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PictureControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Takes the widget's present size at each paint, so the picture follows a resize.
  Paint(id_, painter, QRectF(rect()));
}

}  // namespace pictures
