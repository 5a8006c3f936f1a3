/*
 * Draws the program's picture with QPainter instead of loading an image. Lengths are fractions of
 * the target rectangle, so one routine serves both the large picture and each icon size. Every
 * call draws afresh, and a QGuiApplication must exist first because pixmaps are made.
 */
#include "ui/program_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

const QColor kSky(0x2b, 0x5d, 0x9c);
const QColor kSkyLight(0x5b, 0x9b, 0xd5);
const QColor kFolder(0xf2, 0xc1, 0x4e);
const QColor kFolderDark(0xc9, 0x94, 0x22);
const QColor kServer(0xe8, 0xec, 0xf1);
const QColor kServerEdge(0x6b, 0x7a, 0x8c);
const QColor kArrow(0xff, 0xff, 0xff);

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128};

// A folder in the unit square, lower left.
void drawFolder(QPainter& p, const QRectF& r) {
    QPainterPath tab;
    tab.moveTo(r.left(), r.top() + r.height() * 0.18);
    tab.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.18);
    tab.lineTo(r.left() + r.width() * 0.48, r.top());
    tab.lineTo(r.left() + r.width() * 0.38, r.top());
    p.setPen(QPen(kFolderDark, r.width() * 0.04));
    p.setBrush(kFolderDark);
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.45, r.height() * 0.3),
                      r.width() * 0.06, r.width() * 0.06);
    p.setBrush(kFolder);
    // The front is painted after the darker back and covers its lower part, so the back shows only
    // as a tab in the top 16 percent.
    p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.16, r.width(), r.height() * 0.84),
                      r.width() * 0.08, r.width() * 0.08);
}

// A server of three stacked units with a light each.
void drawServer(QPainter& p, const QRectF& r) {
    const qreal unit = r.height() / 3.0;
    for (int i = 0; i < 3; ++i) {
        // A box fills 86 percent of its third, leaving a gap below: at height 90 each third is 30
        // and the box 25.8.
        const QRectF box(r.left(), r.top() + i * unit, r.width(), unit * 0.86);
        p.setPen(QPen(kServerEdge, r.width() * 0.05));
        p.setBrush(kServer);
        p.drawRoundedRect(box, r.width() * 0.1, r.width() * 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3c, 0xb3, 0x71));
        const qreal d = unit * 0.28;
        p.drawEllipse(QRectF(box.right() - d * 2.2, box.center().y() - d / 2, d, d));
    }
}

// An arrow from `from` to `to`, rising in a bow.
void drawArrow(QPainter& p, const QPointF& from, const QPointF& to, qreal width) {
    QPainterPath shaft;
    shaft.moveTo(from);
    // With the control point straight above the start and level with the end, the curve leaves
    // upwards and arrives horizontally. It stops 1.6 widths short of the tip, inside the head, so
    // the round cap does not blunt the point.
    shaft.quadTo(QPointF(from.x(), to.y()), to - QPointF(width * 1.6, 0));
    p.setPen(QPen(kArrow, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shaft);
    QPainterPath head;
    head.moveTo(to);
    head.lineTo(to - QPointF(width * 2.6, width * 1.6));
    head.lineTo(to - QPointF(width * 2.6, -width * 1.6));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kArrow);
    p.drawPath(head);
}

// The whole picture in r: a rounded sky, the folder on the left, the server on the
// right, the arrow between them.
void drawPicture(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, kSkyLight);
    sky.setColorAt(1, kSky);
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    // Sizes come from the shorter side, so the shapes keep their proportions in a rectangle that
    // is not square. At 64 by 64 the folder spans x 6.4 to 33.28 and the server 38.4 to 57.6.
    const qreal s = std::min(r.width(), r.height());
    p.drawRoundedRect(r, s * 0.16, s * 0.16);

    const QRectF folder(r.left() + s * 0.1, r.top() + r.height() * 0.5, s * 0.42, s * 0.36);
    const QRectF server(r.right() - s * 0.1 - s * 0.3, r.top() + s * 0.12, s * 0.3, s * 0.5);
    drawServer(p, server);
    drawFolder(p, folder);
    // Drawn last, to lie over the other shapes.
    drawArrow(p, QPointF(folder.center().x(), folder.top() - s * 0.04),
              QPointF(server.left() - s * 0.05, server.top() + server.height() * 0.35), s * 0.06);
}

QPixmap render(int width, int height) {
    QPixmap pixmap(width, height);
    // A new pixmap's content is undefined; clearing it leaves the corners outside the rounded sky
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawPicture(p, QRectF(0, 0, width, height));
    return pixmap;
}

}  // namespace

QPixmap programPicture() {
    return render(kProgramPictureWidth, kProgramPictureHeight);
}

QIcon programIcon() {
    QIcon icon;
    // Each size is drawn on its own, not scaled from another, so edges are smoothed for that size.
    for (int size : kIconSizes) icon.addPixmap(render(size, size));
    return icon;
}

}  // namespace ui
