// The start page: the farm's addresses and the miners' shared login. This is its least form
// (the fields and texts the window keeps across a language switch); the network picker and
// the connect, view-only and demo steps join with the first-run flow.
#include "window.h"

#include "visuals.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

// Lays out the start page from top to bottom: headings, an address list with a live count, the
// login pair, the remember box and a note, all in a fixed-width card inside a scroll area. The
// inputs are stored in Window members and outlive this call as such, while labels and layouts stay
// local. visitLoop decides between the home and the visit wording. The texts are picked once,
// during the build, so a later language change needs the page built anew.
void Window::setup(QVBoxLayout *page)
{
    const bool visit = visitLoop != nullptr;
    QVBoxLayout *panel = UiKit::stack(8);
    panel->setContentsMargins(28, 18, 28, 16);
    panel->addWidget(UiKit::label(visit ? pick("TEMPORARY SESSION", "ВРЕМЕННЫЙ СЕАНС")
                                        : pick("GET STARTED", "ПЕРВОЕ ПОДКЛЮЧЕНИЕ"),
                                  QStringLiteral("tag")));
    panel->addWidget(UiKit::label(visit ? pick("Site visit", "На выезде") : pick("Connect your farm", "Подключите ферму"),
                                  QStringLiteral("hero")));
    QLabel *intro = UiKit::label(
        pick("Join the ASIC’s network via Wi-Fi or Ethernet. Sign in with the miner’s username and password.",
             "Подключите компьютер к той же сети, что и ASIC, по Wi-Fi или кабелю. Для входа используйте логин и "
             "пароль майнера."),
        QStringLiteral("text"));
    intro->setWordWrap(true);
    panel->addWidget(intro);
    panel->addSpacing(2);

    QHBoxLayout *listTitle = UiKit::row(5);
    listTitle->addWidget(UiKit::label(pick("IP addresses or range", "IP-адреса или диапазон"), QStringLiteral("field")));
    listTitle->addStretch();
    QLabel *count = UiKit::label(QString(), QStringLiteral("muted"));
    listTitle->addWidget(count);
    panel->addLayout(listTitle);

    addressEdit = new QPlainTextEdit;
    // Each saved entry gets a line of its own. The text is set before textChanged is connected, so
    // the count needs the direct recount() call below.
    addressEdit->setPlainText(Farm::addressEntries(targets).join(QLatin1Char('\n')));
    // Tab moves on to the next field instead of typing a tab into the list.
    addressEdit->setTabChangesFocus(true);
    addressEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    addressEdit->setPlaceholderText(QStringLiteral("192.168.1.1-254\n192.168.2.101"));
    addressEdit->setAccessibleName(pick("IP addresses or range", "IP-адреса или диапазон"));
    QVBoxLayout *listBox = UiKit::stack(0);
    listBox->addWidget(addressEdit);
    QFrame *listFrame = UiKit::box(listBox, QString());
    listFrame->setFixedHeight(84);
    panel->addWidget(listFrame);
    // The number is the size of the parsed list, not the count of lines, and the whole text is
    // parsed again on every change. At zero the hint with the limit takes its place.
    const auto recount = [this, count] {
        const int n = Farm::targets(addressEdit->toPlainText()).size();
        count->setText(n == 0 ? pick("Up to 1024 addresses", "До 1024 адресов")
                              : pick("Addresses to scan — %1", "Адресов для поиска — %1").arg(n));
    };
    recount();
    // With count as the context object the connection ends when the label is destroyed, so the
    // lambda cannot write to a dead label.
    connect(addressEdit, &QPlainTextEdit::textChanged, count, recount);

    QHBoxLayout *login = UiKit::row(12);
    const auto field = [login](const QString &title, QLineEdit *edit) {
        QVBoxLayout *column = UiKit::stack(5);
        column->addWidget(UiKit::label(title, QStringLiteral("field")));
        column->addWidget(edit);
        login->addLayout(column, 1);
    };
    userEdit = new QLineEdit;
    passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);
    field(pick("Username", "Логин"), userEdit);
    field(pick("Password", "Пароль"), passwordEdit);
    panel->addLayout(login);
    panel->addSpacing(10);

    rememberBox = new QCheckBox(pick("Remember for this Linux user", "Запомнить в этом профиле Linux"));
    // In a visit the box is hidden and left unchecked, so reading it gives "do not remember"
    // without a separate test.
    rememberBox->setChecked(!visit);
    rememberBox->setVisible(!visit);
    panel->addWidget(rememberBox);
    QLabel *note = UiKit::label(
        visit ? pick("Your home profile stays separate. Passwords last only for this visit. Pool changes stay on the ASIC.",
                     "Домашняя ферма остаётся отдельно. Пароли действуют до закрытия окна. Изменения пулов сохраняются "
                     "на самом ASIC.")
              : pick("Passwords are protected by a key of your Linux account. Connect only to a trusted network. A scan "
                     "leaves ASIC settings unchanged.",
                     "Пароли защищены ключом вашей учётной записи Linux. Подключайтесь только к доверенной сети. "
                     "Сканирование не меняет настройки ASIC."),
        QStringLiteral("muted"));
    note->setWordWrap(true);
    panel->addWidget(note);
    panel->addStretch();

    QFrame *card = UiKit::box(panel, QStringLiteral("panel"));
    card->setFixedWidth(560);
    card->setMinimumHeight(566);
    QVBoxLayout *centre = UiKit::stack(0);
    centre->setContentsMargins(12, 18, 12, 18);
    centre->addStretch();
    centre->addWidget(card, 0, Qt::AlignHCenter);
    centre->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner frame grow with the viewport; otherwise it would keep its own size and the
    // stretches around the card would have no room to centre it.
    scroll->setWidgetResizable(true);
    scroll->setWidget(UiKit::box(centre, QStringLiteral("base")));
    page->addWidget(scroll, 1);
}
