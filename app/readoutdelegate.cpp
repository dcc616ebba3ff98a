/*
 * Draws table cells as rounded coloured chips in two layouts: compact ones with centred text, and
 * wide ones with an icon and left-aligned text. The style first paints the empty cell, then the
 * chips go on top, one for each text, coloured by the tone at the same position. Cells that do not
 * qualify go to the base class before anything is drawn.
 */
#include "readoutdelegate.h"

#include "devicetable.h"
#include "visuals.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

struct Palette {
    QColor fill;
    QColor ink;
};

// Tones other than 1, 2 and 3 get the neutral grey.
Palette palette(int tone)
{
    switch (tone) {
    case 1:
        return {QColor(0xe4efff), QColor(0x1745ad)};
    case 2:
        return {QColor(0xffedc9), QColor(0x904000)};
    case 3:
        return {QColor(0xffe1e3), QColor(0xad1327)};
    default:
        return {QColor(0xedf0f5), QColor(0x4e607b)};
    }
}

} // namespace

ReadoutDelegate::ReadoutDelegate(bool compactChips, QObject *parent)
    : QStyledItemDelegate(parent)
    , compact(compactChips)
{
}

ReadoutDelegate::~ReadoutDelegate() = default;

void ReadoutDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QStringList texts = index.data(DeviceTable::chipTexts).toStringList();
    const QVariantList tones = index.data(DeviceTable::chipTones).toList();
    const int n = texts.size();
    // Compact chips need 41 pixels each, so three of them fall back to plain text in a cell
    // narrower than 123.
    if (n == 0 || tones.size() != n || (compact && option.rect.width() < 41 * n)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // initStyleOption() has just filled in the item's text and icon; without clearing them they
    // would show beneath the chips, while the background and selection are still wanted.
    cell.text.clear();
    cell.icon = QIcon();
    cell.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    // The view shares this painter between cells, so clip, font and pen must be restored.
    painter->save();
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing, true);
    QFont font = option.font;
    font.setPixelSize(compact ? 13 : 14);
    font.setWeight(63);
    painter->setFont(font);

    const QRect r = option.rect;
    const int h = qMin(28, r.height() - 6);
    const int middle = (r.top() + r.bottom()) / 2;
    const int top = middle - h / 2;
    // Leaves 5 pixels on the left and 3 between chips. For a width of 200 and three chips, w is 61
    // and they start at 5, 69 and 133, which leaves 6 free on the right.
    const int w = (r.width() - 7 - 3 * n) / n;
    int left = r.left() + 5;
    for (int i = 0; i < n; ++i, left += w + 3) {
        const Palette colours = palette(tones.at(i).toInt());
        const QRect chip(left, top, w, h);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(chip), 6, 6);
        painter->fillPath(shape, colours.fill);
        QRect area = chip;
        if (!compact) {
            const int tone = tones.at(i).toInt();
            const QString icon = tone > 1 ? QStringLiteral("alert") : tone == 1 ? QStringLiteral("check")
                                                                                : QStringLiteral("logs");
            // A rectangle built from two points includes both, so the icon is 17 pixels square and
            // the text starts 5 pixels after it.
            UiKit::icon(icon, colours.ink).paint(painter, QRect(QPoint(left + 7, middle - 8), QPoint(left + 23, middle + 8)));
            area = QRect(QPoint(left + 29, chip.top()), QPoint(chip.right() - 3, chip.bottom()));
        }
        painter->setPen(colours.ink);
        const QString shown = painter->fontMetrics().elidedText(texts.at(i), Qt::ElideRight, area.width());
        painter->drawText(area, compact ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter), shown);
    }
    painter->restore();
}
