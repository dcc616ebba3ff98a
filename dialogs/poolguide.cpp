/*
 * Builds a link button that opens a modal, scrollable help dialog on pool settings in English or
 * Russian. The language is chosen when the button is made and passed through the click to the
 * dialog, which uses it to index the constant table of titles and explanations. The dialog takes
 * its title from the button and its size from the screen the button is on. It lives only for the
 * duration of the click handler and shares no changing state with the rest of the program.
 */
#include "poolguide.h"

#include "visuals.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariant>

namespace PhonePool {
namespace {

// One explained setting. Index 0 of each pair is English and 1 is Russian, while the example is
// shared by both. The strings are UTF-8 and have to be decoded with fromUtf8.
struct Field {
    const char *title[2];
    const char *example;
    const char *explanation[2];
};

// English first, then Russian.
const Field fields[] = {
    {{"Pool URL and port", "URL пула и порт"},
     "stratum+tcp://pool.example.net:3333",
     {"Paste the full mining server address. If the port is listed separately, append a colon and the port number. "
      "The example uses port 3333.",
      "Вставьте адрес сервера целиком. Если порт указан отдельно, добавьте его через двоеточие. В примере порт 3333."}},
    {{"Worker", "Воркер · Worker"},
     "farm.s19_01",
     {"Use the format your pool requires. In this example farm is the subaccount and s19_01 identifies the miner. "
      "Use a unique name for each device.",
      "Соблюдайте формат пула. В этом примере farm обозначает субаккаунт, а s19_01 — имя ASIC. Для каждого "
      "устройства выберите своё имя."}},
    {{"Pool password", "Пароль пула · Password"},
     "x",
     {"Enter the worker password specified by the pool. Use x only if the pool allows it. Keep account and device "
      "sign-in passwords private.",
      "Введите пароль воркера по инструкции пула. Используйте x, только если пул это разрешает. Пароли от личного "
      "кабинета и ASIC здесь не нужны."}},
};

// A word-wrapping label that may shrink to one pixel. Without the small minimum width, a long word
// could force the content wider than the viewport, where it would be cut off because the
// horizontal scroll bar is disabled.
QLabel *wrapped(const QString &text, const QString &role)
{
    QLabel *label = UiKit::label(text, role);
    label->setWordWrap(true);
    label->setMinimumWidth(1);
    return label;
}

// Runs the guide and returns once it is closed. The dialog is on the stack, so its destruction
// also deletes every widget placed in its layouts.
void open(QPushButton *button, bool russian)
{
    const auto pick = [russian](const char *english, const char *russianText) {
        return QString::fromUtf8(russian ? russianText : english);
    };
    QDialog dialog(button->window());
    dialog.setObjectName(QStringLiteral("poolGuideDialog"));
    dialog.setWindowTitle(button->text());
    const QScreen *screen = button->screen();
    // Without a screen the size is computed for 800 x 600, which gives 590 x 546: the width limit
    // applies, but 600 - 54 is below 552.
    dialog.resize(guideSize(screen ? screen->availableGeometry().size() : QSize(800, 600)));

    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 15, 20, 14);
    layout->setSpacing(10);
    layout->addWidget(UiKit::label(button->text(), QStringLiteral("heading")));

    auto *scroll = new QScrollArea;
    // Lets the content follow the viewport width, which the wrapped labels need to break their
    // lines.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches through the viewport to the content widget, so both get the
    // white background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea,QScrollArea > QWidget > QWidget{background:white;}"));
    auto *content = new QWidget;
    QVBoxLayout *column = UiKit::stack(10);
    column->setContentsMargins(0, 0, 8, 0);
    content->setLayout(column);
    column->addWidget(wrapped(pick("In your mining pool account, select the coin and open Connect or Miner setup. "
                                   "Copy your own values into QuilBex. The examples below are fictional.",
                                   "В личном кабинете вашего майнинг-пула выберите монету и раздел «Подключение» "
                                   "или «Настройка майнера». Скопируйте оттуда свои данные в поля QuilBex. Ниже "
                                   "вымышленные примеры."),
                              QStringLiteral("text")));

    QVBoxLayout *blocks = UiKit::stack(10);
    blocks->setContentsMargins(13, 10, 13, 10);
    // Must match the order of the pairs in Field.
    const int language = russian ? 1 : 0;
    for (const Field &field : fields) {
        QVBoxLayout *block = UiKit::stack(3);
        QHBoxLayout *heading = UiKit::row(6);
        heading->addWidget(UiKit::label(QString::fromUtf8(field.title[language]), QStringLiteral("field")));
        heading->addStretch();
        QLabel *example = UiKit::label(QString::fromUtf8(field.example), QStringLiteral("tag"));
        example->setStyleSheet(QStringLiteral("color:#1746b3;background:#eef4ff;border-radius:5px;padding:3px 6px;"));
        heading->addWidget(example);
        block->addLayout(heading);
        block->addWidget(wrapped(QString::fromUtf8(field.explanation[language]), QStringLiteral("muted")));
        blocks->addLayout(block);
    }
    column->addWidget(UiKit::box(blocks, QStringLiteral("surface")));
    column->addWidget(wrapped(pick("Pools 2 and 3 are backups. If your pool lists fallback addresses or ports, fill "
                                   "them in the same way. Verify the intended subaccount before saving.",
                                   "Пулы 2 и 3 служат резервом. Если пул предлагает запасные адреса или порты, "
                                   "заполните их по той же схеме. Перед сохранением проверьте субаккаунт получателя."),
                              QStringLiteral("tip")));
    // Takes up spare height, so the blocks stay together at the top when the text is shorter than
    // the viewport.
    column->addStretch();
    // The scroll area takes ownership of the content here, after its layout has been set and
    // filled.
    scroll->setWidget(content);
    // The stretch factor gives spare height to the scroll area, so the heading and the button stay
    // in view while the text scrolls.
    layout->addWidget(scroll, 1);

    QPushButton *done = UiKit::button(pick("Got it", "Понятно"), QString(), QStringLiteral("primary"));
    QObject::connect(done, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(done, 0, Qt::AlignRight);
    dialog.exec();
}

} // namespace

// At most 590 x 552, and at least 40 pixels narrower and 54 lower than the available area. For
// 1920 x 1040 the result is 590 x 552; for 600 x 500 it is 560 x 446.
QSize guideSize(const QSize &available)
{
    return {qMin(590, available.width() - 40), qMin(552, available.height() - 54)};
}

QPushButton *guide(bool russian, QWidget *parent)
{
    QPushButton *button = UiKit::button(russian ? QStringLiteral("Где взять данные пула?")
                                                : QStringLiteral("Where do I find pool settings?"),
                                        QString(), QStringLiteral("link"));
    button->setParent(parent);
    button->setProperty("poolGuide", QVariant(true));
    // The button is also the context object, so the connection ends with it and the captured
    // pointer is not used after its deletion.
    QObject::connect(button, &QPushButton::clicked, button, [button, russian] { open(button, russian); });
    return button;
}

} // namespace PhonePool
