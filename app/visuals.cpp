/*
 * Makes the look the pages share: plain labels, tooltips, frames, layouts, buttons, the logo and
 * line icons. A role given by the caller becomes the widget's object name, by which a style sheet
 * can select it, and button() also picks the icon colour from it. button() asks icon(), which
 * looks in its cache first and otherwise runs the matching drawing from the table, made of the
 * small helpers above it. The logo image and the icons live in function statics. Widgets and
 * layouts are returned without a parent, so the caller has to place them.
 */
#include "visuals.h"
#include "visualstheme.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHash>
#include <QPair>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QPolygonF>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

// The logo lives in a resource of this static library; registering it explicitly keeps the
// linker from dropping it and makes the picture available before the first use.
static void registerBrandResource()
{
    // The macro declares an external function and so must be used outside any namespace; this
    // helper has to stay out of the ones below.
    Q_INIT_RESOURCE(brand);
}

namespace {

void polyline(QPainter &painter, std::initializer_list<QPointF> points)
{
    const QPolygonF polygon(points);
    painter.drawPolyline(polygon);
}

void line(QPainter &painter, qreal x1, qreal y1, qreal x2, qreal y2)
{
    painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void rounded(QPainter &painter, qreal x, qreal y, qreal w, qreal h, qreal radius)
{
    painter.drawRoundedRect(QRectF(x, y, w, h), radius, radius);
}

// x and y are the top left corner, not the centre: 3, 3, 18, 18 is a circle of radius 9 around 12,
// 12.
void ellipse(QPainter &painter, qreal x, qreal y, qreal w, qreal h)
{
    painter.drawEllipse(QRectF(x, y, w, h));
}

using Drawing = void (*)(QPainter &);

// The icons on a 24 x 24 grid, in their fixed order.
const std::pair<const char *, Drawing> icons[] = {
    {"server",
     [](QPainter &p) {
         for (qreal y : {4.0, 13.0}) {
             rounded(p, 3, y, 18, 7, 2);
             line(p, 6, y + 3, 7, y + 3);
             line(p, 16, y + 3, 18, y + 3);
         }
     }},
    {"pulse", [](QPainter &p) { polyline(p, {{2, 13}, {6, 13}, {10, 4}, {14, 20}, {17, 11}, {22, 11}}); }},
    {"bolt", [](QPainter &p) { polyline(p, {{14, 2}, {4, 14}, {11, 14}, {10, 22}, {20, 10}, {13, 10}, {14, 2}}); }},
    {"alert",
     [](QPainter &p) {
         polyline(p, {{11, 4}, {2, 20}, {22, 20}, {13, 4}, {11, 4}});
         line(p, 12, 10, 12, 13);
         // A line of no length; the pen's round cap turns it into the dot of the sign.
         line(p, 12, 16, 12, 16);
     }},
    {"check",
     [](QPainter &p) {
         ellipse(p, 3, 3, 18, 18);
         polyline(p, {{8, 12}, {11, 15}, {16, 9}});
     }},
    {"scan",
     [](QPainter &p) {
         ellipse(p, 3, 3, 18, 18);
         ellipse(p, 7, 7, 10, 10);
         line(p, 12, 12, 20, 4);
     }},
    {"network",
     [](QPainter &p) {
         rounded(p, 8, 3, 8, 6, 1);
         line(p, 12, 9, 12, 13);
         line(p, 5, 13, 19, 13);
         for (qreal x : {5.0, 19.0}) {
             line(p, x, 13, x, 16);
             rounded(p, x - 3, 16, 6, 5, 1);
         }
     }},
    {"globe",
     [](QPainter &p) {
         ellipse(p, 3, 3, 18, 18);
         ellipse(p, 8, 3, 8, 18);
         line(p, 3, 12, 21, 12);
     }},
    {"phone",
     [](QPainter &p) {
         rounded(p, 6, 2, 12, 20, 2);
         line(p, 11, 19, 13, 19);
     }},
    {"key",
     [](QPainter &p) {
         ellipse(p, 3, 10, 10, 10);
         line(p, 12, 11, 20, 3);
         line(p, 17, 6, 20, 9);
         line(p, 15, 8, 17, 10);
     }},
    {"search",
     [](QPainter &p) {
         ellipse(p, 3, 3, 14, 14);
         line(p, 15, 15, 21, 21);
     }},
    {"logs",
     [](QPainter &p) {
         ellipse(p, 3, 3, 18, 18);
         polyline(p, {{12, 7}, {12, 12}, {16, 14}});
     }},
    {"export",
     [](QPainter &p) {
         polyline(p, {{4, 16}, {4, 20}, {20, 20}, {20, 16}});
         line(p, 12, 3, 12, 15);
         polyline(p, {{7, 10}, {12, 15}, {17, 10}});
     }},
    {"pool",
     [](QPainter &p) {
         for (qreal y : {6.0, 12.0, 18.0})
             polyline(p, {{3, y}, {8, y - 2}, {15, y + 2}, {21, y}});
     }},
    {"down", [](QPainter &p) { polyline(p, {{6, 10}, {12, 16}, {18, 10}}); }},
    {"next",
     [](QPainter &p) {
         polyline(p, {{14, 6}, {20, 12}, {14, 18}});
         line(p, 4, 12, 19, 12);
     }},
    {"dots",
     [](QPainter &p) {
         for (qreal x : {5.0, 12.0, 19.0})
             ellipse(p, x - 1, 11, 2, 2);
     }},
    {"stop", [](QPainter &p) { rounded(p, 5, 5, 14, 14, 2); }},
    {"edit",
     [](QPainter &p) {
         polyline(p, {{4, 20}, {5, 15}, {17, 3}, {21, 7}, {9, 19}, {4, 20}});
         line(p, 14, 6, 18, 10);
     }},
    {"cross",
     [](QPainter &p) {
         line(p, 6, 6, 18, 18);
         line(p, 6, 18, 18, 6);
     }},
    {"led",
     [](QPainter &p) {
         ellipse(p, 7, 7, 10, 10);
         // Each pass draws the same top ray, then turns the grid 45 degrees around its centre 12,
         // 12. The turns add up, and 8 x 45 = 360 brings the painter back to where it began.
         for (int i = 0; i < 8; ++i) {
             line(p, 12, 2, 12, 4);
             p.translate(12, 12);
             p.rotate(45);
             p.translate(-12, -12);
         }
     }},
    {"pause",
     [](QPainter &p) {
         line(p, 8, 5, 8, 19);
         line(p, 16, 5, 16, 19);
     }},
};

} // namespace

namespace UiKit {

QLabel *label(const QString &text, const QString &role)
{
    auto *result = new QLabel;
    // By default a QLabel guesses the format, and a text that looks like HTML would be shown as
    // markup.
    result->setTextFormat(Qt::PlainText);
    result->setText(text);
    result->setObjectName(role);
    return result;
}

QString plainTip(const QString &text)
{
    // An empty text would otherwise come back as an empty paragraph, and so as a tip that is not
    // empty.
    if (text.isEmpty())
        return {};
    // A number stays on the line of its unit, and a unit is never broken at its slash: a
    // no-break space before the unit and a word joiner after the slash.
    static const QRegularExpression unit(QStringLiteral("(\\d) (?=[KMGTP]?H/s|J/TH|W\\b|RPM\\b|°C)"));
    // Looks at both sides of the slash, so TH/s and J/TH match while and/or is left alone.
    static const QRegularExpression slash(QStringLiteral("(?<=[KMGTP]H|J)/(?=s\\b|TH\\b)"));
    QString kept = text;
    // Only the space is replaced and the captured digit is put back: 3250 W is held together,
    // while 5 Wi-Fi does not match because W must end the word.
    kept.replace(unit, QStringLiteral("\\1") + QChar(QChar::Nbsp));
    kept.replace(slash, QStringLiteral("/") + QChar(0x2060));
    // The conversion escapes angle brackets and makes the tip rich text, which can wrap at the
    // ordinary spaces still left.
    return Qt::convertFromPlainText(kept, Qt::WhiteSpaceNormal);
}

QFrame *box(QLayout *layout, const QString &role)
{
    auto *frame = new QFrame;
    frame->setObjectName(role);
    frame->setLayout(layout);
    return frame;
}

QHBoxLayout *row(int spacing)
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout *stack(int spacing)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QString theme()
{
    return QString::fromLatin1(detail::themeText);
}

QPixmap logo(int size)
{
    // Loaded on the first call and kept at full size; each call scales from it. The resource has
    // to be registered before the path is read.
    static const QImage image = [] {
        registerBrandResource();
        return QImage(QStringLiteral(":/quilbex/bex.png"));
    }();
    if (size < 1 || image.isNull())
        return {};
    return QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QIcon icon(const QString &name, const QColor &colour)
{
    // Each icon is drawn once and handed out again: a new one for every painted cell or
    // button would leave its scaled copies in the pixmap cache until that is full.
    static QHash<QPair<QString, QRgb>, QIcon> drawn;
    const QPair<QString, QRgb> key(name, colour.rgba());
    const auto found = drawn.constFind(key);
    if (found != drawn.constEnd())
        return *found;
    // Pixmaps go with the application that made them.
    if (drawn.isEmpty() && qApp)
        QObject::connect(qApp, &QObject::destroyed, [] { drawn.clear(); });
    // 24 grid units x 3 = 72 pixels, matched by scale(3, 3) below. A new pixmap has undefined
    // content, hence the transparent fill.
    QPixmap pixmap(72, 72);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the icon.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(3, 3);
        painter.setPen(QPen(colour, 1.85, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // A name not in the table draws nothing: the caller gets a fully transparent icon, and it
        // is cached like the rest.
        for (const auto &[iconName, draw] : icons) {
            if (name == QLatin1String(iconName))
                draw(painter);
        }
    }
    const QIcon result(pixmap);
    drawn.insert(key, result);
    return result;
}

QPushButton *button(const QString &text, const QString &iconName, const QString &role)
{
    auto *result = new QPushButton(text);
    result->setObjectName(role);
    result->setCursor(Qt::PointingHandCursor);
    if (!iconName.isEmpty()) {
        QColor colour(QStringLiteral("#304568"));
        if (role == QLatin1String("primary"))
            colour = Qt::white;
        else if (role == QLatin1String("nav"))
            colour = QColor(QStringLiteral("#dee8ff"));
        result->setIcon(icon(iconName, colour));
    }
    result->setIconSize(QSize(17, 17));
    // In a dialog a push button would by default answer Enter; this turns that off.
    result->setAutoDefault(false);
    return result;
}

} // namespace UiKit
