#pragma once

#include <QStyledItemDelegate>

// Paints the device table's Health cell as one coloured chip and the Boards cell as a row of
// small chips, from the chip texts and tones the row's items carry. Cells without chip data,
// with disagreeing lists, or too narrow for compact chips are painted the default way.
class ReadoutDelegate : public QStyledItemDelegate {
public:
    ReadoutDelegate(bool compactChips, QObject *parent);
    ~ReadoutDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    const bool compact;
};
