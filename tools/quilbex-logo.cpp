// Draws the program's logo, a bee in a honeycomb cell, as a 512 x 512 PNG with alpha.
// The picture in app/brand/bex.png was made by this tool: quilbex-logo app/brand/bex.png
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextStream>
#include <QtMath>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        QTextStream(stderr) << "usage: quilbex-logo OUTPUT.png\n";
        return 2;
    }
    QImage image(512, 512, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is drawn.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Tile.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x1b, 0x35));
    p.drawRoundedRect(QRectF(16, 16, 480, 480), 108, 108);

    // Honeycomb cell.
    QPolygonF cell;
    // Corners lie 60 degrees apart, starting straight up: i = 0 gives (256, 72) and i = 3 gives
    // (256, 452), so the cell stands on a point.
    for (int i = 0; i < 6; ++i) {
        const qreal angle = qDegreesToRadians(60.0 * i - 90.0);
        cell << QPointF(256 + 190 * qCos(angle), 262 + 190 * qSin(angle));
    }
    p.setPen(QPen(QColor(0xff, 0x84, 0x3e), 26, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0x19, 0x2a, 0x52));
    p.drawPolygon(cell);

    // Wings.
    p.setPen(QPen(QColor(0xde, 0xe8, 0xff), 10));
    p.setBrush(QColor(0x8f, 0xb0, 0xff, 150));
    // Moving the origin to the wing's centre makes it turn about itself. The wings mirror each
    // other 51 pixels either side of x = 256.
    p.save();
    p.translate(205, 195);
    p.rotate(-28);
    p.drawEllipse(QRectF(-58, -34, 116, 68));
    p.restore();
    p.save();
    p.translate(307, 195);
    p.rotate(28);
    p.drawEllipse(QRectF(-58, -34, 116, 68));
    p.restore();

    // Body with stripes.
    QPainterPath body;
    body.addEllipse(QRectF(176, 200, 160, 200));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xb2, 0x3e));
    p.drawPath(body);
    // The stripes are wider than the body, 160 to 360 against 176 to 336, and the clip cuts them
    // to its outline.
    p.setClipPath(body);
    p.setBrush(QColor(0x10, 0x1b, 0x35));
    for (int y : {248, 300, 352})
        p.drawRect(QRectF(160, y, 200, 24));
    // The sting reaches y = 428, below the body's edge at 400, and would be cut off.
    p.setClipping(false);

    // Sting.
    p.setBrush(QColor(0xff, 0x84, 0x3e));
    p.drawPolygon(QPolygonF({QPointF(240, 394), QPointF(272, 394), QPointF(256, 428)}));

    p.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
