#pragma once

#include "devicetable.h"
#include "scantestkit.h"
#include "window.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTableWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>

// A fresh profile folder per test and the window on it.
struct WindowFixture {
    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;

    // Before each test.
    void fresh()
    {
        window.reset();
        profile = std::make_unique<QTemporaryDir>();
    }

    // After each test: the window goes first.
    void discard()
    {
        window.reset();
        profile.reset();
    }

    QString settingsFile() const { return profile->path() + QStringLiteral("/farm.ini"); }

    // Writes a setting into the profile's file, as a window that ran before would have.
    void set(const QString &key, const QVariant &value) const { ScanTestKit::setFarmValue(profile->path(), key, value); }

    QVariant saved(const QString &key) const
    {
        QSettings file(settingsFile(), QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        return file.value(key);
    }

    void open(QEventLoop *visit = nullptr) { window = std::make_unique<Window>(profile->path(), visit, nullptr); }
};

// Selects the table rows of the addresses given, in that order, and no others.
inline void selectRows(Window &window, const QStringList &addresses)
{
    QTableWidget *table = window.table;
    table->clearSelection();
    for (const QString &ip : addresses)
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, DeviceTable::ip)->text() == ip)
                table->selectionModel()->select(table->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The first button under root showing text, or null.
inline QPushButton *buttonWith(QWidget *root, const QString &text)
{
    const QList<QPushButton *> buttons = root->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->text() == text)
            return button;
    return nullptr;
}

// Handles the next modal dialog once it is open: handle gets it and must close it.
inline void whenModal(std::function<void(QWidget *)> handle)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, handle] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        handle(modal);
    });
    poll->start();
}

// Closes the next modal dialog by rejecting it.
inline void rejectModal()
{
    whenModal([](QWidget *modal) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    });
}

// Handles every access profiles dialog ("Device access") that opens while it lives: records the
// profile key it shows first, then hands it to act, or rejects it when act is empty.
class ProfileDialogs : public QObject {
public:
    explicit ProfileDialogs(std::function<void(QDialog *)> act = {})
        : handle(std::move(act))
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            auto *picker = dialog ? dialog->findChild<QComboBox *>(QStringLiteral("profilePicker")) : nullptr;
            if (!picker || !dialog->isVisible() || dialog->property("answered").toBool())
                return;
            dialog->setProperty("answered", true);
            keys << picker->currentData().toString();
            if (handle)
                handle(dialog);
            else
                dialog->reject();
        });
        poll.start();
    }

    QStringList keys;

private:
    std::function<void(QDialog *)> handle;
    QTimer poll;
};

// Hands every visible modal window of one object name to handle while it lives, each window
// once; count says how many there were.
class NamedModals : public QObject {
public:
    NamedModals(const QString &name, std::function<void(QWidget *)> handle)
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, this, [this, name, handle = std::move(handle)] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal->objectName() != name || modal->property("handled").toBool())
                return;
            modal->setProperty("handled", true);
            ++count;
            handle(modal);
        });
        poll.start();
    }

    int count = 0;

private:
    QTimer poll;
};

// Handles the popup menu that opens next (a QTimer tick after the call that opens it):
// handle gets it and must close it. Whether a menu was there to handle.
inline std::shared_ptr<bool> whenMenu(std::function<void(QMenu *)> handle)
{
    auto shown = std::make_shared<bool>(false);
    QTimer::singleShot(0, [shown, handle] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            *shown = true;
            handle(menu);
        }
    });
    return shown;
}

// Selects the row of the address alone, opens the device menu and triggers the entry of the
// text; whether the menu opened with that entry enabled.
inline bool chooseFromMenu(Window &window, const QString &ip, const QString &text)
{
    selectRows(window, {ip});
    bool found = false;
    const auto opened = whenMenu([&](QMenu *menu) {
        for (QAction *action : menu->actions())
            if (action->text() == text && action->isEnabled()) {
                found = true;
                action->trigger();
            }
        menu->close();
    });
    window.actions(QPoint(40, 40));
    return *opened && found;
}

// Adds "text (needed > room)" to cut when the text needs more room than it has.
inline void noteCut(QStringList &cut, const QString &text, int needed, int room)
{
    if (needed > room)
        cut << QStringLiteral("%1 (%2 > %3)").arg(text).arg(needed).arg(room);
}

// The labels under root whose plain text, unwrapped, has a line that does not fit the width they were given,
// each as "text (needed > width)".
inline QStringList cutLabels(QWidget *root)
{
    QStringList cut;
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->wordWrap()
            || label->textFormat() == Qt::RichText)
            continue;
        int needed = 0;
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        for (const QString &line : lines)
            needed = qMax(needed, label->fontMetrics().horizontalAdvance(line));
        if (needed > label->contentsRect().width() + 1)
            noteCut(cut, label->text(), needed, label->contentsRect().width());
    }
    return cut;
}

// The cells and header sections of the tables shown under root whose text does not fit its
// column, each as "text (needed > room)". A cell shows its text whole only when its column is
// wider than its delegate's size hint (at exactly that width the view elides it); a header
// title needs its width in the section's face (13 px demi-bold) or the header's own font,
// whichever is wider, 6 px padding each side and, when the header shows a sort indicator,
// room for the arrow (9 px) drawn at the section's right edge.
inline QStringList cutCells(QWidget *root)
{
    QStringList cut;
    for (const QTableView *table : root->findChildren<QTableView *>()) {
        const QAbstractItemModel *model = table->model();
        if (!table->isVisibleTo(root) || !model)
            continue;
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.widget = table;
        option.font = table->font();
        option.fontMetrics = table->fontMetrics();
        const int icon = table->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, table);
        option.decorationSize = table->iconSize().isValid() ? table->iconSize() : QSize(icon, icon);
        option.textElideMode = table->textElideMode();
        if (table->wordWrap())
            option.features |= QStyleOptionViewItem::WrapText;
        for (int c = 0; c < model->columnCount(); ++c) {
            if (table->isColumnHidden(c))
                continue;
            for (int r = 0; r < model->rowCount(); ++r) {
                const QModelIndex index = model->index(r, c);
                const QString text = index.data(Qt::DisplayRole).toString();
                if (table->isRowHidden(r) || text.isEmpty() || table->indexWidget(index))
                    continue;
                int room = 0;
                for (int s = c; s < c + table->columnSpan(r, c) && s < model->columnCount(); ++s)
                    room += table->columnWidth(s);
                noteCut(cut, text, table->itemDelegate(index)->sizeHint(option, index).width() + 1, room);
            }
        }
        const QHeaderView *header = table->horizontalHeader();
        if (!header->isVisibleTo(root))
            continue;
        QFont face = header->font();
        face.setPixelSize(13);
        face.setWeight(QFont::DemiBold);
        const int arrow = header->isSortIndicatorShown() ? 9 : 0;
        for (int c = 0; c < header->count(); ++c) {
            const QString title = model->headerData(c, Qt::Horizontal).toString();
            if (header->isSectionHidden(c) || title.isEmpty())
                continue;
            int needed = 0;
            for (const QString &line : title.split(QLatin1Char('\n')))
                needed = std::max({needed, QFontMetrics(face).horizontalAdvance(line),
                                   header->fontMetrics().horizontalAdvance(line)});
            noteCut(cut, title, needed + 12 + arrow, header->sectionSize(c));
        }
    }
    return cut;
}

// The texts shown under the widget that do not fit the room they were given: the labels of
// cutLabels; push buttons with a menu (text, icon and menu arrow); the cells and header sections
// of cutCells. Each as "text (needed > room)".
inline QStringList cutTexts(QWidget *root)
{
    QStringList cut = cutLabels(root);
    // A menu button's label is centred in the whole button, so it needs the arrow's width on
    // both sides of its size hint.
    for (const QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(root) && button->menu()) {
            const int arrow = button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button);
            noteCut(cut, button->text(), button->sizeHint().width() + arrow, button->width());
        }
    }
    return cut + cutCells(root);
}

// Answers the text-input dialogs that open while it lives: records what the last one
// showed, then gives it text and accepts it, or cancels it when text is null.
class InputAnswer : public QObject {
public:
    explicit InputAnswer(const QString &answer)
        : text(answer)
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            shown = true;
            title = dialog->windowTitle();
            label = dialog->labelText();
            initial = dialog->textValue();
            if (text.isNull()) {
                dialog->reject();
            } else {
                dialog->setTextValue(text);
                dialog->accept();
            }
        });
        poll.start();
    }

    QString text;
    bool shown = false;
    QString title;
    QString label;
    QString initial;

private:
    QTimer poll;
};
