// The start page: the farm's addresses (typed, pasted or taken from the network picker), the
// miners' shared login, and the three ways on: connect with the login, view only, or the
// demo farm. In a site-visit window the same page starts the temporary farm.
#include "window.h"

#include "addressedit.h"
#include "lanpicker.h"
#include "visuals.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// Builds the start page and carries the window on from it. setup() creates the inputs as Window
// members and wires the buttons: connectFarm() serves both connecting and view only, exploreDemo()
// the demo. Both ways out return at once unless needSetup is set, then clear it and call build(),
// so a late second click changes nothing. The string targets is the shared state: setup() fills
// the list from it and each way out writes the list back. Only connectFarm() checks the list,
// stores settings and starts a scan.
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

    // The list exists before the picker, which may fill it with the only network's ranges.
    addressEdit = new AddressEdit;
    addressEdit->setPlaceholderText(QStringLiteral("192.168.1.1-254\n192.168.2.101"));
    // The saved entries must go in before the picker is built; set afterwards, they would
    // overwrite ranges it has filled in.
    addressEdit->setPlainText(Farm::addressEntries(targets).join(QLatin1Char('\n')));
    addressEdit->setTabChangesFocus(true);
    addressEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    addressEdit->setAccessibleName(pick("IP addresses or range", "IP-адреса или диапазон"));
    addressEdit->moveCursor(QTextCursor::Start);
    auto *picker = new LanPicker(russian, addressEdit, true, choices);
    panel->addWidget(picker);

    QHBoxLayout *listTitle = UiKit::row(5);
    listTitle->addWidget(UiKit::label(pick("IP addresses or range", "IP-адреса или диапазон"), QStringLiteral("field")));
    listTitle->addStretch();
    QLabel *count = UiKit::label(QString(), QStringLiteral("muted"));
    listTitle->addWidget(count);
    panel->addLayout(listTitle);

    QVBoxLayout *listBox = UiKit::stack(0);
    listBox->addWidget(addressEdit);
    QFrame *listFrame = UiKit::box(listBox, QString());
    listFrame->setFixedHeight(84);
    panel->addWidget(listFrame);
    const auto recount = [this, count] {
        const int n = Farm::targets(addressEdit->toPlainText()).size();
        count->setText(n == 0 ? pick("Up to 1024 addresses", "До 1024 адресов")
                              : pick("Addresses to scan — %1", "Адресов для поиска — %1").arg(n));
    };
    // The text was set before the connection below exists, by the saved list or the picker, so the
    // first count is made by hand.
    recount();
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
    rememberBox->setChecked(!visit);
    rememberBox->setVisible(!visit);
    panel->addWidget(rememberBox);
    QLabel *note = UiKit::label(
        visit ? pick("Your home profile stays separate. Passwords last only for this visit. Pool changes stay on the ASIC.",
                     "Домашняя ферма остаётся отдельно. Пароли действуют до закрытия окна. Изменения пулов сохраняются "
                     "на самом ASIC.")
              : pick("Passwords are protected by this Linux user's key. Connect only to a trusted network. A scan "
                     "leaves ASIC settings unchanged.",
                     "Пароли защищены ключом этого пользователя Linux. Подключайтесь только к доверенной сети. "
                     "Сканирование не меняет настройки ASIC."),
        QStringLiteral("muted"));
    note->setWordWrap(true);
    panel->addWidget(note);
    panel->addSpacing(4);

    QPushButton *connectButton =
        UiKit::button(pick("Connect and scan", "Подключить и найти ASIC"), QStringLiteral("scan"), QStringLiteral("primary"));
    connectButton->setMinimumHeight(26);
    panel->addWidget(connectButton);
    QHBoxLayout *links = UiKit::row(10);
    QPushButton *viewButton = UiKit::button(pick("View only", "Только просмотр"), QString(), QStringLiteral("link"));
    QPushButton *demoButton = UiKit::button(pick("Explore demo", "Открыть демо"), QString(), QStringLiteral("link"));
    links->addWidget(viewButton);
    links->addStretch();
    links->addWidget(demoButton);
    panel->addLayout(links);

    QFrame *card = UiKit::box(panel, QStringLiteral("panel"));
    // With side margins of 28 the content is left at most 560 - 2 x 28 = 504 pixels, which is
    // where the wrapped texts break.
    card->setFixedWidth(560);
    card->setMinimumHeight(566);
    QVBoxLayout *centre = UiKit::stack(0);
    centre->setContentsMargins(12, 18, 12, 18);
    centre->addStretch();
    centre->addWidget(card, 0, Qt::AlignHCenter);
    centre->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(UiKit::box(centre, QStringLiteral("base")));
    page->addWidget(scroll, 1);

    // Enter in the password field clicks the button, so the keyboard goes through the same checks
    // as the mouse.
    connect(passwordEdit, &QLineEdit::returnPressed, connectButton, &QPushButton::click);
    connect(connectButton, &QPushButton::clicked, this, [this, picker] { connectFarm(picker, true); });
    connect(viewButton, &QPushButton::clicked, this, [this, picker] { connectFarm(picker, false); });
    connect(demoButton, &QPushButton::clicked, this, [this] { exploreDemo(); });
}

// Checks first, stores after: each early return leaves targets, the settings and needSetup as they
// were, so the page stays open for another try. withLogin separates the two buttons; view only
// skips the login block, so neither the login fields nor the vault are used.
void Window::connectFarm(LanPicker *picker, bool withLogin)
{
    if (!needSetup || !addressEdit || !userEdit || !passwordEdit || !rememberBox)
        return;
    // A network that changed since it was chosen: the picker has reset and said so.
    if (picker && !picker->current())
        return;
    const QString text = addressEdit->toPlainText();
    if (!validRange(text))
        return;

    if (withLogin) {
        // The name loses its outer spaces, so a name made of spaces counts as empty; the password
        // is taken exactly as typed, since a space may belong to it.
        const QString user = userEdit->text().trimmed();
        const QString password = passwordEdit->text();
        if (user.isEmpty() || password.isEmpty()) {
            tell(pick("Enter your username and password or choose View only.",
                      "Введите логин и пароль или выберите просмотр."),
                 true);
            return;
        }
        // Asked only when a login is to be saved, because saving replaces the existing store. A
        // refusal ends here with nothing saved.
        if (vaultLocked
            && !confirm(pick("Access", "Доступ"),
                        pick("Replace the inaccessible credentials file?", "Заменить недоступное хранилище паролей?")))
            return;
        // Works on a copy: insert() replaces the Default entry and keeps the other profiles, and
        // save() receives them all together.
        QMap<QString, Login> profiles = vault.logins;
        profiles.insert(QStringLiteral("Default"), Login{user, password});
        // A site visit keeps its logins in memory only.
        if (!vault.save(profiles, !visitLoop && rememberBox->isChecked())) {
            tell(pick("Could not save credentials. Clear Remember to use them for this session.",
                      "Не удалось сохранить данные. Можно снять галочку и работать до закрытия программы."),
                 true);
            return;
        }
        // Cleared only once the save has succeeded, so after a failure the next try asks again.
        vaultLocked = false;
    }

    viewOnly = !withLogin;
    settings.setValue(QStringLiteral("viewOnly"), viewOnly);
    // The reverse of setup(): entries on separate lines are stored as one comma-separated string,
    // so a and b on two lines become a,b.
    targets = Farm::addressEntries(text).join(QLatin1Char(','));
    settings.setValue(QStringLiteral("targets"), targets);
    settings.setValue(QStringLiteral("setup"), true);
    // Writes the settings out now rather than when the event loop gets to it, before the window is
    // rebuilt and the scan begins.
    settings.sync();
    needSetup = false;
    build();
    scanStart(QStringList());
}

// Needs no valid list and stores nothing in the settings or the vault. Here targets holds the raw
// text with its line breaks, not the comma-separated form; setup() passes it through
// addressEntries() either way.
void Window::exploreDemo()
{
    if (!needSetup || !addressEdit)
        return;
    // The typed list is kept in memory only, so that leaving the demo shows it again.
    targets = addressEdit->toPlainText();
    needSetup = false;
    // The flag and the example devices are in place before build() runs. demo also makes
    // visitSite() return at once.
    demo = true;
    devices = Farm::example();
    build();
}
