// The dashboard in its least form: the page's layouts, KPI cards, an empty device table,
// the footer and the status line, which the window's layout fitting, control states and
// operation runner work on. The farm's figures, the table rows and the toolbar join with the
// scan and the device table.
#include "window.h"

#include "visuals.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

void Window::dashboard(QVBoxLayout *page)
{
    pageLayout = UiKit::stack(14);
    QHBoxLayout *head = UiKit::row(10);
    heading = UiKit::label(demo ? pick("Demo farm", "Демонстрационная ферма") : pick("My farm", "Моя ферма"),
                           QStringLiteral("heading"));
    head->addWidget(heading);
    head->addStretch();
    pageLayout->addLayout(head);

    struct Card {
        const char *en;
        const char *ru;
        const char *icon;
        const char *colour;
        const char *tile;
    };
    const Card cards[] = {{"Devices online", "Устройства в сети", "server", "#194cc2", "#e3edff"},
                          {"Live hashrate", "Текущий хешрейт", "pulse", "#144bd2", "#e1ecff"},
                          {"Power draw", "Мощность", "bolt", "#6331b8", "#efe7ff"},
                          {"Needs attention", "Требуют внимания", "alert", "#ad360c", "#ffeadb"}};
    QHBoxLayout *kpis = UiKit::row(12);
    for (const Card &card : cards) {
        QVBoxLayout *layout = UiKit::stack(3);
        kpiLayouts.append(layout);
        QHBoxLayout *title = UiKit::row(6);
        title->addWidget(UiKit::label(pick(card.en, card.ru), QStringLiteral("field")), 1);
        auto *tile = new QLabel;
        tile->setFixedSize(30, 30);
        tile->setAlignment(Qt::AlignCenter);
        tile->setPixmap(UiKit::icon(QLatin1String(card.icon), QColor(QLatin1String(card.colour))).pixmap(20, 20));
        tile->setStyleSheet(QStringLiteral("background:") + QLatin1String(card.tile) +
                            QStringLiteral(";border-radius:7px;"));
        title->addWidget(tile);
        layout->addLayout(title);
        QHBoxLayout *value = UiKit::row(6);
        QLabel *number = UiKit::label(QStringLiteral("—"), QStringLiteral("kpi"));
        kpiValues.append(number);
        value->addWidget(number);
        value->addStretch();
        layout->addLayout(value);
        QLabel *detail = UiKit::label(QString(), QStringLiteral("muted"));
        kpiDetails.append(detail);
        layout->addWidget(detail);
        QFrame *box = UiKit::box(layout, QStringLiteral("surface"));
        box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        kpis->addWidget(box, 1);
    }
    pageLayout->addLayout(kpis);

    QVBoxLayout *content = UiKit::stack(0);
    filterRow = UiKit::row(6);
    filterRow->addStretch();
    content->addLayout(filterRow);

    table = new QTableWidget(0, 19);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(39);
    table->setWordWrap(false);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->hide();
    content->addWidget(table, 1);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { controls(); });

    QVBoxLayout *empty = UiKit::stack(14);
    empty->addStretch();
    emptyText = UiKit::label(pick("Click Scan to read the selected addresses.",
                                  "Нажмите «Сканировать», чтобы опросить выбранные адреса."),
                             QStringLiteral("text"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    empty->addWidget(emptyText);
    empty->addStretch();
    emptyPanel = UiKit::box(empty, QStringLiteral("emptyPanel"));
    content->addWidget(emptyPanel, 1);

    footerRow = UiKit::row(10);
    rowsLabel = UiKit::label(QString(), QStringLiteral("muted"));
    footerRow->addWidget(rowsLabel);
    footerRow->addStretch();
    content->addWidget(UiKit::box(footerRow, QStringLiteral("bar")));
    pageLayout->addWidget(UiKit::box(content, QStringLiteral("surface")), 1);

    QHBoxLayout *statusRow = UiKit::row(10);
    status = UiKit::label(demo ? pick("Sample data. Device commands are disabled.", "Учебные данные. Команды отключены.")
                               : pick("Ready for a manual scan", "Сканирование запускается вручную"),
                          QStringLiteral("muted"));
    statusRow->addWidget(status, 1);
    ledLink = UiKit::button(QString(), QString(), QStringLiteral("link"));
    connect(ledLink, &QPushButton::clicked, this, [this] { stopLed(); });
    statusRow->addWidget(ledLink);
    statusRow->addWidget(UiKit::label(demo ? pick("DEMO  •  Sample data", "ДЕМО  •  Условные данные")
                                           : pick("Local network", "Локальная сеть"),
                                      QStringLiteral("tag")));
    pageLayout->addLayout(statusRow);

    page->addLayout(pageLayout, 1);
    controls();
}
