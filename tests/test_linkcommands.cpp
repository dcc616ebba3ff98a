// The remote-command executor over scripted miner drivers: the action checks, the order of
// the checks, the answers in both languages and, through a call log, that nothing is
// written after a failing step.
#include "linkcommands.h"
#include "wattcommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Drivers = LinkCommands::detail::Drivers;

// What the scripted drivers answer, and what they were asked. One script per test.
struct Script {
    // The order matters as well as the content: modeChangedBeforeWrite compares the whole list,
    // while writes() counts the entries with the prefix. A new driver that changes the miner must
    // therefore log itself with "write:", or the tests that expect no write would not notice it.
    QStringList calls;                       // driver names in call order; writes are marked "write:"
    // Answer of lanSource. An empty text stands for no usable network, and a different one during
    // a re-read for a computer that moved to another network; both end in "changed".
    QString source = QStringLiteral("10.0.0.1");
    // Runs after the count has gone up and before fresh is copied, so a change it makes to fresh
    // is already part of the n-th answer.
    std::function<void(int)> onRead;         // before the n-th re-read (1-based) answers
    // request() sets it to the same device as the request, so a re-read matches until a test
    // changes a field.
    Device fresh;                            // what a re-read answers
    int reads = 0;
    bool readWithLogin = false;              // a re-read was given a login or profiles
    PowerMode::Available available;
    PowerMode::Error modeResult = PowerMode::accepted;
    // Recorded when a mode is applied and left empty otherwise; from is the mode the executor
    // believes the miner to be in, to the one it asks for.
    QString from, to;
    Pools::Snapshot snapshot;
    Pools::Error poolResult = Pools::confirmed;
    Pools::Error rebootResult = Pools::confirmed;
    QVector<Pools::Entry> written;
    bool writerHadCheck = false;
    int reduceResult = WattCommand::accepted;
    // -1 shows that the power driver was not called; watts() expects it for the refused rows.
    int target = -1, reference = -1;
    // Login seen last by a driver that records one. The two mode writers leave it alone, so after
    // a mode change it still holds what the mode read was given.
    Login login;
};
// The drivers are free functions without room for a test's state, so they share this object.
// request() replaces it, and the tests are run one after another.
Script script;

QString lanSource(const QString &)
{
    script.calls << QStringLiteral("lanSource");
    return script.source;
}

// Overwrites the address with the one asked for, so a scripted device cannot fail the comparison
// by its address. The three login arguments are recorded and otherwise ignored, since the re-read
// is expected to work without credentials.
Device read(const QString &ip, const Login &unused, const Login &web, const QMap<QString, Login> &profiles,
            const QString &, const QString &)
{
    script.calls << QStringLiteral("read");
    script.readWithLogin = script.readWithLogin || !unused.user.isEmpty() || !unused.password.isEmpty()
                           || !web.user.isEmpty() || !web.password.isEmpty() || !profiles.isEmpty();
    ++script.reads;
    if (script.onRead)
        script.onRead(script.reads);
    Device d = script.fresh;
    d.ip = ip;
    return d;
}

PowerMode::Available readWhatsMiner(const PowerMode::WhatsMinerAccess &access)
{
    script.calls << QStringLiteral("readWhatsMiner");
    script.login = {access.webUser, access.webPassword};
    return script.available;
}

PowerMode::Error applyWhatsMiner(const PowerMode::WhatsMinerAccess &, const QString &from, const QString &to)
{
    script.calls << QStringLiteral("write:applyWhatsMiner");
    script.from = from;
    script.to = to;
    return script.modeResult;
}

PowerMode::Available readAntminer(const QString &, const QString &user, const QString &password)
{
    script.calls << QStringLiteral("readAntminer");
    script.login = {user, password};
    return script.available;
}

PowerMode::Error applyAntminer(const QString &, const QString &, const QString &, const QString &from, const QString &to)
{
    script.calls << QStringLiteral("write:applyAntminer");
    script.from = from;
    script.to = to;
    return script.modeResult;
}

Pools::Snapshot readPools(const Pools::Target &)
{
    script.calls << QStringLiteral("readPools");
    return script.snapshot;
}

// Like the real writer: the target's last-moment check, then the post.
Pools::Error applyPools(const Pools::Target &target, const QVector<Pools::Entry> &, const QVector<Pools::Entry> &next)
{
    // Tells the two brands apart: poolTable expects no check for a WhatsMiner,
    // antminerPoolsCheckedAtPost expects one. Calling the check can itself lead to a re-read
    // through read().
    script.writerHadCheck = bool(target.allowed);
    if (target.allowed && !target.allowed())
        return Pools::changed;
    // Logged after the check has passed, so a post that was refused at the last moment does not
    // count as a write.
    script.calls << QStringLiteral("write:applyPools");
    script.written = next;
    return script.poolResult;
}

Pools::Error reboot(const Pools::Target &target)
{
    script.calls << QStringLiteral("write:reboot");
    script.login = {target.user, target.password};
    return script.rebootResult;
}

// Logs the write before returning the scripted result, so a refusing result still counts as one
// attempt in powerTable.
int reduce(const Device &, const Login &login, int target, int reference)
{
    script.calls << QStringLiteral("write:reduce");
    script.login = login;
    script.target = target;
    script.reference = reference;
    return script.reduceResult;
}

const Drivers drivers{&lanSource, &read, &readWhatsMiner, &applyWhatsMiner, &readAntminer, &applyAntminer,
                      &readPools, &applyPools, &reboot, &reduce};

// Text that is not a JSON object gives an empty object, which validate() refuses for its missing
// kind. A slip in a test's action thus shows up as the answer "invalid" and not as a parse error.
QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A miner that passes the checks as it stands; tests spoil one field at a time. The 1000 W make
// 950 a permitted power step.
Device whatsMiner()
{
    Device d;
    d.ip = QStringLiteral("10.0.0.7");
    d.brand = QStringLiteral("WhatsMiner");
    d.model = QStringLiteral("WhatsMiner M50S");
    d.mac = QStringLiteral("c8:10:aa:bb:cc:dd");
    d.firmware = QStringLiteral("20240101.22.REL");
    d.mode = QStringLiteral("Normal");
    d.pool = QStringLiteral("pool.example.com:3333");
    d.worker = QStringLiteral("farm.w1");
    d.watts = 1000;
    d.online = true;
    return d;
}

Device antminer()
{
    Device d = whatsMiner();
    d.brand = QStringLiteral("Antminer");
    d.model = QStringLiteral("Antminer S19");
    d.firmware = QStringLiteral("Mon Jan 1 2024");
    return d;
}

// Resets the script, so whatever a test scripts has to be set after this call. "Default" serves as
// web login and "WhatsMiner API" as the login for the power limit. The check allowed is left
// unset, and the tests that concern the link add their own.
LinkCommands::Request request(const Device &device, const QString &action)
{
    LinkCommands::Request r;
    r.device = device;
    r.logins = {{QStringLiteral("Default"), {QStringLiteral("root"), QStringLiteral("web-pass")}},
                {QStringLiteral("WhatsMiner API"), {QStringLiteral("super"), QStringLiteral("api-pass")}}};
    r.action = json(action);
    script = Script();
    script.fresh = device;
    return r;
}

// What the miner has stored before a pool change: two filled slots with the password x and an
// empty third. The count matters, because a list of two is refused as "unavailable".
QVector<Pools::Entry> slots3()
{
    return {{QStringLiteral("stratum+tcp://pool.example.com:3333"), QStringLiteral("farm.w1"), QStringLiteral("x")},
            {QStringLiteral("stratum+tcp://backup.example.com:443"), QStringLiteral("farm.w1"), QStringLiteral("x")},
            {QString(), QString(), QString()}};
}

// The answers by name: ok, English, Russian.
struct Text {
    bool ok;
    const char *en;
    const char *ru;
};
// Data rows refer to the answers by these keys. The wording is the executor's output letter for
// letter, so a changed text in one language fails the rows that use it.
const QHash<QString, Text> &texts()
{
    static const QHash<QString, Text> table{
        {"invalid", {false, "Invalid command or parameters.", "Недопустимая команда или параметры."}},
        {"changed",
         {false, "Access, device or state changed. Refresh the readings.",
          "Доступ, устройство или его состояние изменились. Обновите данные."}},
        {"unavailable", {false, "Command unavailable on this model or firmware.", "Команда недоступна для этой модели или прошивки."}},
        {"credentials", {false, "Check the miner credentials on the farm PC.", "Проверьте доступ к ASIC на компьютере фермы."}},
        {"writesOff", {false, "The miner has not granted API write access.", "На ASIC нет доступа к записи через API."}},
        {"miningState", {false, "Mining state unavailable.", "Не удалось проверить состояние добычи."}},
        {"unconfirmed",
         {false, "Result unconfirmed. Check the miner before trying again.", "Результат не подтверждён. Проверьте ASIC перед повтором."}},
        {"step",
         {false, "Reduce the current power by at most 10% per step.", "Уменьшите текущую мощность не более чем на 10% за один шаг."}},
        {"limitAccepted",
         {true, "Limit accepted. Check power in subsequent samples.", "Лимит принят. Проверьте мощность по следующим замерам."}},
        {"notSettled",
         {false, "Power has not settled or a lower limit is already active.",
          "Мощность ещё нестабильна или уже действует меньший лимит."}},
        {"limitRejected", {false, "The miner rejected the power limit.", "ASIC отклонил лимит."}},
        {"modeActive", {true, "This mode is already active.", "Этот режим уже включён."}},
        {"modeAccepted",
         {true, "Mode command accepted. Check the next readings.", "Команда режима принята. Проверьте показания после запуска."}},
        {"rebootAccepted",
         {true, "Reboot accepted. Wait for the miner to reconnect.", "Запрос перезагрузки принят. Дождитесь возвращения ASIC в сеть."}},
        {"commandRejected", {false, "The miner rejected the command.", "ASIC отклонил команду."}},
        {"passwordNeeded",
         {false, "Enter the password for the new pool address. The previous password will not be sent.",
          "Для нового адреса задайте пароль пула. Старый пароль не переносится."}},
        {"poolsMatch", {true, "Pool settings already match.", "Пулы уже настроены так же."}},
        {"poolsSaved",
         {true, "Saved pool settings verified. Check hashrate at the pool.", "Настройки пулов сохранены и проверены. Проверьте хешрейт у пула."}},
    };
    return table;
}

// The answer is exactly the named one.
bool answers(const QJsonObject &answer, const QString &name)
{
    // An unknown name yields an entry with ok false and two empty texts, so a mistyped key in a
    // data row fails and does not pass by accident.
    const Text text = texts().value(name);
    const QJsonObject expected{{QStringLiteral("ok"), text.ok},
                               {QStringLiteral("ru"), QString::fromUtf8(text.ru)},
                               {QStringLiteral("en"), QString::fromUtf8(text.en)}};
    if (answer == expected)
        return true;
    qWarning().noquote() << "answer" << QJsonDocument(answer).toJson(QJsonDocument::Compact) << "expected" << name;
    return false;
}

int writes()
{
    int count = 0;
    for (const QString &call : std::as_const(script.calls))
        count += call.startsWith(QLatin1String("write:"));
    return count;
}

} // namespace

// run() is given scripted drivers throughout, so no test needs a miner or a network. A test
// prepares a request, scripts what the miner would say, runs the command once and then compares
// the answer by name and the calls made. The refusals matter as much as the successes: they must
// come with a write count of zero unless the writer itself refused.
class TestLinkCommands : public QObject {
    Q_OBJECT

private slots:
    // The shape of an action is checked strictly: a key too many is refused as well as one
    // missing, names are compared with their case, and a number in the place of a text is not
    // converted.
    void validate_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("valid");
        // Valid slot that the rows below spoil by text replacement. Changing its wording means
        // checking the replacements too, because one that no longer matches leaves the slot valid.
        const QString slot = QStringLiteral(R"({"index":1,"url":"pool.example.com:3333","worker":"w1","password":""})");
        QTest::newRow("reboot") << R"({"kind":"reboot"})" << true;
        QTest::newRow("reboot with another key") << R"({"kind":"reboot","force":true})" << false;
        QTest::newRow("kind in other case") << R"({"kind":"Reboot"})" << false;
        QTest::newRow("kind not a string") << R"({"kind":1})" << false;
        QTest::newRow("no kind") << R"({})" << false;
        QTest::newRow("unknown kind") << R"({"kind":"led"})" << false;
        // Off is the name used in commands for both brands. An Antminer's own Sleep is refused
        // here and is put in later by the executor, as mode() shows.
        QTest::newRow("mode Off") << R"({"kind":"mode","mode":"Off"})" << true;
        QTest::newRow("mode Sleep") << R"({"kind":"mode","mode":"Sleep"})" << false;
        QTest::newRow("mode lower case") << R"({"kind":"mode","mode":"low"})" << false;
        QTest::newRow("mode missing") << R"({"kind":"mode"})" << false;
        QTest::newRow("mode extra key") << R"({"kind":"mode","mode":"Low","x":1})" << false;
        QTest::newRow("watts 1") << R"({"kind":"watts","watts":1})" << true;
        QTest::newRow("watts 100000") << R"({"kind":"watts","watts":100000})" << true;
        // JSON has one number type, so 950.0 is the whole number 950 and passes, while 950.5 has a
        // fraction and does not.
        QTest::newRow("watts 950.0") << R"({"kind":"watts","watts":950.0})" << true;
        QTest::newRow("watts 0") << R"({"kind":"watts","watts":0})" << false;
        QTest::newRow("watts 100001") << R"({"kind":"watts","watts":100001})" << false;
        QTest::newRow("watts 950.5") << R"({"kind":"watts","watts":950.5})" << false;
        QTest::newRow("watts as text") << R"({"kind":"watts","watts":"950"})" << false;
        QTest::newRow("watts negative") << R"({"kind":"watts","watts":-950})" << false;
        QTest::newRow("one slot") << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(slot) << true;
        QTest::newRow("three slots")
            << QStringLiteral(R"({"kind":"pools","slots":[%1,%2,%3]})")
                   .arg(slot, QString(slot).replace("\"index\":1", "\"index\":2"), QString(slot).replace("\"index\":1", "\"index\":3"))
            << true;
        QTest::newRow("no slots") << R"({"kind":"pools","slots":[]})" << false;
        QTest::newRow("four slots") << QStringLiteral(R"({"kind":"pools","slots":[%1,%1,%1,%1]})").arg(slot) << false;
        QTest::newRow("same index twice") << QStringLiteral(R"({"kind":"pools","slots":[%1,%1]})").arg(slot) << false;
        QTest::newRow("slot fifth key")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("}", ",\"x\":1}")) << false;
        QTest::newRow("slot index 4")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"index\":1", "\"index\":4")) << false;
        QTest::newRow("slot index text")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"index\":1", "\"index\":\"1\"")) << false;
        QTest::newRow("slot index 1.5")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"index\":1", "\"index\":1.5")) << false;
        // An empty password is a valid value with a meaning of its own, keeping the stored one
        // when the address stays, and null is not taken as another way to write it.
        QTest::newRow("password null")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"password\":\"\"", "\"password\":null"))
            << false;
        // Three stars are what a display shows in place of a password; accepted, they would be
        // saved as the password itself.
        QTest::newRow("password masked")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"password\":\"\"", "\"password\":\"***\""))
            << false;
        QTest::newRow("worker with blank")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"w1\"", "\"w 1\"")) << false;
        QTest::newRow("worker starting with a dot")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"w1\"", "\".w1\"")) << false;
        QTest::newRow("worker empty")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"w1\"", "\"\"")) << false;
        QTest::newRow("worker 256")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"w1\"", "\"" + QString(256, 'w') + "\""))
            << true;
        QTest::newRow("worker 257")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("\"w1\"", "\"" + QString(257, 'w') + "\""))
            << false;
        QTest::newRow("bad url")
            << QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(QString(slot).replace("pool.example.com:3333", "pool:3333"))
            << false;
        QTest::newRow("slots not an array") << R"({"kind":"pools","slots":{}})" << false;
        QTest::newRow("slot not an object") << R"({"kind":"pools","slots":[1]})" << false;
    }
    void validate()
    {
        QFETCH(QString, action);
        QFETCH(bool, valid);
        QCOMPARE(LinkCommands::validate(json(action)), valid);
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no scheme") << "pool.example.com:3333" << true;
        QTest::newRow("stratum+tcp") << "stratum+tcp://pool.example.com:3333" << true;
        // Case is ignored in scheme and host, and one closing slash is allowed; a second slash or
        // a path is refused further down.
        QTest::newRow("scheme in capitals") << "STRATUM+SSL://Pool.Example.COM:443/" << true;
        QTest::newRow("stratum2+ssl") << "stratum2+ssl://pool.example.com:443" << true;
        QTest::newRow("stratum2+tls") << "stratum2+tls://pool.example.com:443" << false;
        QTest::newRow("http") << "http://pool.example.com:3333" << false;
        QTest::newRow("port 0") << "pool.example.com:0" << false;
        QTest::newRow("leading zero port") << "pool.example.com:03333" << false;
        QTest::newRow("port 65535") << "pool.example.com:65535" << true;
        QTest::newRow("port 65536") << "pool.example.com:65536" << false;
        QTest::newRow("no port") << "pool.example.com" << false;
        QTest::newRow("user part") << "stratum+tcp://user@pool.example.com:3333" << false;
        QTest::newRow("path") << "pool.example.com:3333/x" << false;
        QTest::newRow("two slashes") << "pool.example.com:3333//" << false;
        QTest::newRow("public ip") << "203.0.113.9:3333" << true;
        // A private address passes, as a pool may run inside the farm's own network. The address
        // ranges in the next rows, loopback, multicast, link-local and zero, are refused even
        // though the notation is correct.
        QTest::newRow("private ip") << "10.1.2.3:3333" << true;
        QTest::newRow("loopback") << "127.0.0.1:3333" << false;
        QTest::newRow("multicast") << "224.0.0.1:3333" << false;
        QTest::newRow("link-local") << "169.254.1.1:3333" << false;
        QTest::newRow("zero network") << "0.1.2.3:3333" << false;
        // Some address parsers read a leading zero as octal, so the same text could mean different
        // hosts; the form is refused.
        QTest::newRow("ip with leading zero") << "10.01.2.3:3333" << false;
        QTest::newRow("name without dot") << "pool:3333" << false;
        // The last label needs more than one letter, and 9z in the next row fails because of its
        // digit.
        QTest::newRow("one-letter last label") << "pool.example.c:3333" << false;
        QTest::newRow("digit last label") << "pool.example.9z:3333" << false;
        QTest::newRow("label ending in dash") << "pool-.example.com:3333" << false;
        QTest::newRow("empty label") << "pool..example.com:3333" << false;
        // DNS limits a label to 63 characters; the two rows sit on either side of the limit.
        QTest::newRow("label of 64") << QString(64, 'a') + ".com:3333" << false;
        QTest::newRow("label of 63") << QString(63, 'a') + ".com:3333" << true;
        // The Kelvin sign folds to k and the long s to s under Unicode case rules. A match that
        // ignores case by those rules would take these for plain letters, so the two rows hold the
        // check to ASCII.
        QTest::newRow("kelvin sign for k") << QStringLiteral("pool.\u212Az.com:3333") << false;
        QTest::newRow("long s in scheme") << QStringLiteral("\u017Ftratum+tcp://pool.example.com:3333") << false;
        QTest::newRow("blank") << " pool.example.com:3333" << false;
    }
    void endpoint()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        QCOMPARE(LinkCommands::endpoint(url), valid);
    }

    void safeSecret_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("safe");
        // An empty secret is accepted here, because in a pool change it stands for no new
        // password.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("plain") << "x" << true;
        QTest::newRow("inner blanks") << " a b " << true;
        QTest::newRow("cyrillic") << QStringLiteral("пароль") << true;
        // Runs of mask characters are refused from three on: two stars pass, three do not. The
        // bullets and circles are masks in the same way.
        QTest::newRow("three stars") << "***" << false;
        QTest::newRow("two stars") << "**" << true;
        QTest::newRow("bullets") << QStringLiteral("•••") << false;
        QTest::newRow("circles") << QStringLiteral("●●●●") << false;
        // The placeholder words are compared without regard to case or, as the next row shows, to
        // blanks around them.
        QTest::newRow("hidden any case") << "<HiDdEn>" << false;
        QTest::newRow("redacted with blanks") << " <redacted> " << false;
        QTest::newRow("256") << QString(256, 'p') << true;
        QTest::newRow("257") << QString(257, 'p') << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("newline") << "a\nb" << false;
        // U+2028 and U+2029 are not control characters in Unicode, so a test for those alone would
        // let these line breaks through.
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << false;
        QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << false;
        // Half of a surrogate pair is no valid text and cannot be turned into UTF-8 without being
        // replaced.
        QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << false;
    }
    void safeSecret()
    {
        QFETCH(QString, secret);
        QFETCH(bool, safe);
        QCOMPARE(LinkCommands::safeSecret(secret), safe);
    }

    // Checks before the re-read: each refusal names its failure, and the miner is neither
    // re-read nor written.
    void refusedBeforeRead_data()
    {
        // The first word of change names what to spoil and the rest is the new value. A trailing
        // blank, as in "mac ", therefore sets an empty value, and an empty change leaves the
        // request as it is.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("answer");
        const QString boot = QStringLiteral(R"({"kind":"reboot"})");
        QTest::newRow("invalid action") << "" << R"({"kind":"reboot","x":1})" << "invalid";
        QTest::newRow("offline") << "offline" << boot << "changed";
        QTest::newRow("brand in lower case") << "brand whatsminer" << boot << "changed";
        QTest::newRow("avalon") << "brand Avalon" << boot << "changed";
        QTest::newRow("model without brand") << "model M50S" << boot << "changed";
        QTest::newRow("model only the brand") << "model WhatsMiner " << boot << "changed";
        QTest::newRow("no mac") << "mac " << boot << "changed";
        QTest::newRow("public address") << "ip 203.0.113.9" << boot << "changed";
        QTest::newRow("loopback") << "ip 127.0.0.7" << boot << "changed";
        // 07 is meant for the same host as 7, but the address has to be written in its normal
        // form.
        QTest::newRow("address not canonical") << "ip 10.0.0.07" << boot << "changed";
        // 950 W is a permitted step from the 1000 W reading, so it is the brand that makes the
        // power limit unavailable, and likewise the modes Low and High.
        QTest::newRow("antminer watts") << "antminer" << R"({"kind":"watts","watts":950})" << "unavailable";
        QTest::newRow("antminer Low") << "antminer" << R"({"kind":"mode","mode":"Low"})" << "unavailable";
        QTest::newRow("antminer High") << "antminer" << R"({"kind":"mode","mode":"High"})" << "unavailable";
        // The broken profile belongs to the other brand: the request is for a WhatsMiner, yet an
        // Antminer entry without a password is enough to refuse it.
        QTest::newRow("invalid profile") << "bad profile" << boot << "credentials";
        QTest::newRow("no web login") << "no web" << boot << "credentials";
        QTest::newRow("blank web user") << "blank web user" << boot << "credentials";
        QTest::newRow("watts without any login") << "no api" << R"({"kind":"watts","watts":950})" << "credentials";
        QTest::newRow("no source") << "no source" << boot << "changed";
        QTest::newRow("link gone") << "not allowed" << boot << "changed";
    }
    void refusedBeforeRead()
    {
        QFETCH(QString, change);
        QFETCH(QString, action);
        QFETCH(QString, answer);
        // Built first because request() resets the script; the change to script.source below would
        // be lost otherwise.
        LinkCommands::Request r = request(change == QLatin1String("antminer") ? antminer() : whatsMiner(), action);
        const QString value = change.section(QLatin1Char(' '), 1);
        if (change == QLatin1String("offline"))
            r.device.online = false;
        if (change.startsWith(QLatin1String("brand ")))
            r.device.brand = value;
        if (change.startsWith(QLatin1String("model ")))
            r.device.model = change.mid(6);
        if (change.startsWith(QLatin1String("mac ")))
            r.device.mac = value;
        if (change.startsWith(QLatin1String("ip ")))
            r.device.ip = value;
        if (change == QLatin1String("bad profile"))
            r.logins.insert(QStringLiteral("Antminer"), {QStringLiteral("root"), QString()});
        if (change == QLatin1String("no web"))
            r.logins.remove(QStringLiteral("Default"));
        // The key is the MAC in capitals without colons, the form in which a login for one single
        // miner is stored. Its user consists of blanks, which does not count as a user.
        if (change == QLatin1String("blank web user"))
            r.logins.insert(QStringLiteral("MAC/C810AABBCCDD"), {QStringLiteral("  "), QStringLiteral("p")});
        if (change == QLatin1String("no api"))
            r.logins.clear();
        if (change == QLatin1String("no source"))
            script.source.clear();
        if (change == QLatin1String("not allowed"))
            r.allowed = [] { return false; };
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), answer));
        QVERIFY2(!script.calls.contains(QStringLiteral("read")), qPrintable(script.calls.join(' ')));
        QCOMPARE(writes(), 0);
    }

    // The re-read without logins must find the same miner in the same state; otherwise
    // the answer is "changed" and nothing is written.
    void sameDevice_data()
    {
        // An empty value in the fresh reading means the miner did not report it, and for firmware,
        // mode and worker that is no contradiction. The MAC is the exception, because without it
        // nothing shows that this is the same miner.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("passes");
        const QString boot = QStringLiteral(R"({"kind":"reboot"})");
        const QString mode = QStringLiteral(R"({"kind":"mode","mode":"Low"})");
        // \x2f is a slash, so the url here equals the first one in slots3() and the worker is the
        // sole change.
        const QString pools = QStringLiteral("{\"kind\":\"pools\",\"slots\":[{\"index\":1,\"url\":\"stratum+tcp:\x2f/pool.example.com:3333\",\"worker\":\"farm.w2\",\"password\":\"\"}]}");
        QTest::newRow("unchanged") << boot << "" << true;
        QTest::newRow("offline") << boot << "offline" << false;
        QTest::newRow("other model") << boot << "model WhatsMiner M50S+" << false;
        QTest::newRow("other brand") << boot << "brand Antminer" << false;
        QTest::newRow("other mac") << boot << "mac c8:10:aa:bb:cc:00" << false;
        QTest::newRow("mac in another notation") << boot << "mac C810AABBCCDD" << true;
        QTest::newRow("no mac") << boot << "mac " << false;
        QTest::newRow("other firmware") << boot << "firmware 20240202.22.REL" << false;
        QTest::newRow("firmware not reported") << boot << "firmware " << true;
        // The mode is compared for a mode command, the pool and worker for a pool command. A
        // reboot does not depend on the mode, so a change there does not stop it.
        QTest::newRow("reboot ignores the mode") << boot << "mode High" << true;
        QTest::newRow("mode: other mode") << mode << "mode High" << false;
        QTest::newRow("mode: mode not reported") << mode << "mode " << true;
        QTest::newRow("pools: other worker") << pools << "worker farm.w9" << false;
        QTest::newRow("pools: other pool") << pools << "pool other.example.com:3333" << false;
        QTest::newRow("pools: no worker") << pools << "worker " << true;
        QTest::newRow("mode ignores the worker") << mode << "worker farm.w9" << true;
        QTest::newRow("source moved during the read") << boot << "source" << false;
        QTest::newRow("link gone during the read") << boot << "allowed" << false;
    }
    void sameDevice()
    {
        QFETCH(QString, action);
        QFETCH(QString, change);
        QFETCH(bool, passes);
        LinkCommands::Request r = request(whatsMiner(), action);
        bool allowed = true;
        r.allowed = [&allowed] { return allowed; };
        // Scripted for the mode and pool commands alike, so that a row that passes the comparison
        // goes on to exactly one write and a row that fails it has something to be kept from.
        script.available.error = PowerMode::accepted;
        script.available.current = QStringLiteral("Normal");
        script.available.modes = QStringList{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High"),
                                             QStringLiteral("Off")};
        script.snapshot = {Pools::confirmed, slots3()};
        const QString value = change.section(QLatin1Char(' '), 1);
        const QString field = change.section(QLatin1Char(' '), 0, 0);
        if (field == QLatin1String("offline"))
            script.fresh.online = false;
        if (field == QLatin1String("model"))
            script.fresh.model = value;
        if (field == QLatin1String("brand"))
            script.fresh.brand = value;
        if (field == QLatin1String("mac"))
            script.fresh.mac = value;
        if (field == QLatin1String("firmware"))
            script.fresh.firmware = value;
        if (field == QLatin1String("mode"))
            script.fresh.mode = value;
        if (field == QLatin1String("worker"))
            script.fresh.worker = value;
        if (field == QLatin1String("pool"))
            script.fresh.pool = value;
        // These two change while the re-read is under way, so the check before it still passes and
        // it takes the one after it to notice.
        script.onRead = [&](int) {
            if (field == QLatin1String("source"))
                script.source = QStringLiteral("10.0.0.2");
            if (field == QLatin1String("allowed"))
                allowed = false;
        };
        const QJsonObject answer = LinkCommands::detail::run(r, drivers);
        QVERIFY(!script.readWithLogin);
        QVERIFY(script.reads >= 1);
        QCOMPARE(writes(), passes ? 1 : 0);
        if (!passes)
            QVERIFY(answers(answer, QStringLiteral("changed")));
        else
            QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    }

    // Power steps of at most 10 % from the reading's power, rounded half up.
    void watts_data()
    {
        QTest::addColumn<double>("reading");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("reference");
        // For 1000 W the permitted targets run from 900 to 999: at most 10 % less, and less by at
        // least one watt.
        QTest::newRow("1000: 900") << 1000.0 << 900 << "limitAccepted" << 1000;
        QTest::newRow("1000: 999") << 1000.0 << 999 << "limitAccepted" << 1000;
        QTest::newRow("1000: 899") << 1000.0 << 899 << "step" << -1;
        QTest::newRow("1000: 1000") << 1000.0 << 1000 << "step" << -1;
        // 1000.5 rounds to 1001, and 90 % of that is 900.9, so 901 is the lowest target and 900 is
        // refused. 1000 passes in the next row because it is below 1001.
        QTest::newRow("1000.5: 901") << 1000.5 << 901 << "limitAccepted" << 1001;
        QTest::newRow("1000.5: 1000") << 1000.5 << 1000 << "limitAccepted" << 1001;
        QTest::newRow("1000.5: 900") << 1000.5 << 900 << "step" << -1;
        QTest::newRow("1000.5: 1001") << 1000.5 << 1001 << "step" << -1;
        // 1000.4 rounds down to 1000, so a target of 1000 is no reduction.
        QTest::newRow("1000.4: 1000") << 1000.4 << 1000 << "step" << -1;
        // Without a usable power reading there is nothing to measure the step from, so zero,
        // negative, undefined and infinite values are refused before the power driver is called.
        QTest::newRow("not reported") << -1.0 << 900 << "invalid" << -1;
        QTest::newRow("zero") << 0.0 << 900 << "invalid" << -1;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 900 << "invalid" << -1;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 900 << "invalid" << -1;
        // 95000 would be a permitted step from this reading, so it is the reading itself, above
        // the limit of 100000, that is refused.
        QTest::newRow("above 100000") << 100000.5 << 95000 << "invalid" << -1;
    }
    void watts()
    {
        QFETCH(double, reading);
        QFETCH(int, target);
        QFETCH(QString, answer);
        QFETCH(int, reference);
        Device d = whatsMiner();
        d.watts = reading;
        LinkCommands::Request r = request(d, QStringLiteral(R"({"kind":"watts","watts":%1})").arg(target));
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), answer));
        QCOMPARE(script.reference, reference);
        // The power limit goes through the API login, not the web login that mode() and reboot()
        // expect.
        if (reference > 0) {
            QCOMPARE(script.target, target);
            QCOMPARE(script.login.user, QStringLiteral("super"));
            QCOMPARE(script.login.password, QStringLiteral("api-pass"));
        }
    }

    // The power-limit results as answers; a link gone after the re-read sends nothing.
    void powerTable_data()
    {
        // The row names follow the power driver's results, given as plain numbers. For 42, which
        // has no answer of its own, the executor reports "unconfirmed", because the command has
        // gone out and may have worked.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("answer");
        QTest::newRow("accepted") << 0 << "limitAccepted";
        QTest::newRow("changed") << 1 << "changed";
        QTest::newRow("unavailable") << 2 << "unavailable";
        QTest::newRow("writes off") << 3 << "writesOff";
        QTest::newRow("not settled") << 4 << "notSettled";
        QTest::newRow("invalid") << 5 << "invalid";
        QTest::newRow("credentials") << 6 << "credentials";
        QTest::newRow("rejected") << 7 << "limitRejected";
        QTest::newRow("unconfirmed") << 8 << "unconfirmed";
        QTest::newRow("unknown") << 42 << "unconfirmed";
    }
    void powerTable()
    {
        QFETCH(int, result);
        QFETCH(QString, answer);
        LinkCommands::Request r = request(whatsMiner(), QStringLiteral(R"({"kind":"watts","watts":950})"));
        script.reduceResult = result;
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), answer));
        QCOMPARE(writes(), 1);
    }
    void wattsLinkGoneBeforeWrite()
    {
        LinkCommands::Request r = request(whatsMiner(), QStringLiteral(R"({"kind":"watts","watts":950})"));
        int asked = 0;
        // Allowed for the re-read (asked before and after it), gone at the write.
        r.allowed = [&asked] { return ++asked <= 2; };
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), QStringLiteral("changed")));
        // The power command asks again right before the write without a further re-read, unlike a
        // mode change.
        QCOMPARE(script.reads, 1);
        QCOMPARE(writes(), 0);
    }

    // Work modes: the fresh mode read, the locks, the Antminer's "Sleep" for "Off", the
    // second re-read before the change, and the mode results.
    void mode_data()
    {
        // readingMode is the mode in the request's device, which the re-read repeats; current and
        // active come from the separate mode read. sentTo is the mode handed to the writer, empty
        // when no write is expected.
        QTest::addColumn<bool>("isAntminer");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("readingMode");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("readError");
        QTest::addColumn<int>("lock");
        QTest::addColumn<int>("applyResult");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("sentTo");
        QTest::newRow("normal to low") << false << "Low" << "Normal" << "Normal" << "" << 0 << 0 << 0 << "modeAccepted" << "Low";
        QTest::newRow("already low") << false << "Low" << "Low" << "Low" << "" << 0 << 0 << 0 << "modeActive" << "";
        // current and active may differ; the wanted mode counts as reached when active names it.
        QTest::newRow("active mode counts") << false << "Low" << "Low" << "Normal" << "Low" << 0 << 0 << 0 << "modeActive" << "";
        QTest::newRow("reading not reported") << false << "Low" << "" << "Normal" << "" << 0 << 0 << 0 << "modeAccepted"
                                              << "Low";
        // The request was made while High was shown, but the miner is in Normal; the decision
        // rests on a stale reading, so the answer is "changed".
        QTest::newRow("reading differs") << false << "Low" << "High" << "Normal" << "" << 0 << 0 << 0 << "changed" << "";
        QTest::newRow("not offered") << false << "High" << "Normal" << "Normal" << "" << 0 << 0 << 0 << "unavailable" << "";
        QTest::newRow("no current") << false << "Low" << "" << "" << "" << 0 << 0 << 0 << "unavailable" << "";
        // Lock 11 stops a change to Low as well. Locks 9 and 10 in the next rows stop changes into
        // or out of Off, and "lock spares other modes" shows that Normal to Low still passes under
        // 9.
        QTest::newRow("mining state unknown") << false << "Low" << "Normal" << "Normal" << "" << 0 << 11 << 0 << "miningState"
                                              << "";
        QTest::newRow("off while writes locked") << false << "Off" << "Normal" << "Normal" << "" << 0 << 9 << 0 << "writesOff"
                                                 << "";
        QTest::newRow("from off while locked") << false << "Normal" << "Off" << "Off" << "" << 0 << 10 << 0 << "credentials"
                                               << "";
        QTest::newRow("lock spares other modes") << false << "Low" << "Normal" << "Normal" << "" << 0 << 9 << 0
                                                 << "modeAccepted" << "Low";
        QTest::newRow("read: login") << false << "Low" << "Normal" << "Normal" << "" << 2 << 0 << 0 << "credentials" << "";
        QTest::newRow("read: form") << false << "Low" << "Normal" << "Normal" << "" << 14 << 0 << 0 << "unavailable" << "";
        QTest::newRow("read: no answer") << false << "Low" << "Normal" << "Normal" << "" << 1 << 0 << 0 << "unconfirmed" << "";
        // From here the writer is called and then fails, so sentTo is filled although the answer
        // is a refusal.
        QTest::newRow("apply: changed") << false << "Low" << "Normal" << "Normal" << "" << 0 << 0 << 5 << "changed" << "Low";
        QTest::newRow("apply: writes off") << false << "Low" << "Normal" << "Normal" << "" << 0 << 0 << 9 << "writesOff" << "Low";
        QTest::newRow("apply: unconfirmed") << false << "Low" << "Normal" << "Normal" << "" << 0 << 0 << 13 << "unconfirmed"
                                            << "Low";
        QTest::newRow("apply: unsupported") << false << "Low" << "Normal" << "Normal" << "" << 0 << 0 << 4 << "unavailable"
                                            << "Low";
        QTest::newRow("antminer off asks sleep") << true << "Off" << "Normal" << "Normal" << "" << 0 << 0 << 0 << "modeAccepted"
                                                 << "Sleep";
        QTest::newRow("antminer sleeping, off") << true << "Off" << "Sleep" << "Sleep" << "" << 0 << 0 << 0 << "modeActive" << "";
        // Off in the reading and Sleep from the mode read are taken as the same mode on an
        // Antminer; compared as plain texts they would give "changed".
        QTest::newRow("antminer reading off, sleeping") << true << "Normal" << "Off" << "Sleep" << "" << 0 << 0 << 0
                                                        << "modeAccepted" << "Normal";
        QTest::newRow("antminer hidden pool password") << true << "Off" << "Normal" << "Normal" << "" << 14 << 0 << 0
                                                       << "unavailable" << "";
    }
    void mode()
    {
        QFETCH(bool, isAntminer);
        QFETCH(QString, mode);
        QFETCH(QString, readingMode);
        QFETCH(QString, current);
        QFETCH(QString, active);
        QFETCH(int, readError);
        QFETCH(int, lock);
        QFETCH(int, applyResult);
        QFETCH(QString, answer);
        QFETCH(QString, sentTo);
        Device d = isAntminer ? antminer() : whatsMiner();
        d.mode = readingMode;
        LinkCommands::Request r = request(d, QStringLiteral(R"({"kind":"mode","mode":"%1"})").arg(mode));
        script.available.error = PowerMode::Error(readError);
        script.available.current = current;
        script.available.active = active;
        script.available.lock = PowerMode::Error(lock);
        script.available.modes = isAntminer ? QStringList{QStringLiteral("Normal"), QStringLiteral("Sleep")}
                                            : QStringList{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("Off")};
        script.modeResult = PowerMode::Error(applyResult);
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), answer));
        QCOMPARE(script.to, sentTo);
        QCOMPARE(writes(), sentTo.isEmpty() ? 0 : 1);
        QVERIFY(script.calls.contains(isAntminer ? QStringLiteral("readAntminer") : QStringLiteral("readWhatsMiner")));
        if (!sentTo.isEmpty()) {
            // from must be the freshly read mode, not the one in the request: in the sleeping
            // Antminer's row it is Sleep while the reading says Off.
            QCOMPARE(script.from, current);
            // One re-read before the mode read and one right before the write.
            QCOMPARE(script.reads, 2);
            QCOMPARE(script.login.user, QStringLiteral("root"));
        }
    }

    // A miner that changes between the mode read and the change is not written.
    void modeChangedBeforeWrite()
    {
        LinkCommands::Request r = request(whatsMiner(), QStringLiteral(R"({"kind":"mode","mode":"Low"})"));
        script.available.error = PowerMode::accepted;
        script.available.current = QStringLiteral("Normal");
        script.available.modes = QStringList{QStringLiteral("Low"), QStringLiteral("Normal")};
        script.onRead = [](int n) {
            // The first re-read still matches, so the change is caught by the second.
            if (n == 2)
                script.fresh.firmware = QStringLiteral("20250101.22.REL");
        };
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), QStringLiteral("changed")));
        // One lanSource call at the start, then two re-reads with a lanSource call on either side,
        // and the mode read between them. No entry with "write:" follows.
        QCOMPARE(script.calls, (QStringList{"lanSource", "lanSource", "read", "lanSource", "readWhatsMiner", "lanSource",
                                            "read", "lanSource"}));
    }

    // Pool changes: merging the slots into the miner's current ones, the password rule,
    // what cannot be changed, and what is written.
    void pools_data()
    {
        // changes holds the slots of the command, current names a way to spoil slots3(), and
        // written lists the three slots as url, worker and password with blanks between them. The
        // empty slot therefore appears as two blanks.
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("written");
        const QString p1 = QStringLiteral("{\"index\":1,\"url\":\"stratum+tcp:\x2f/pool.example.com:3333\",\"worker\":\"%1\",\"password\":\"%2\"}");
        const QString p3 = QStringLiteral(R"({"index":3,"url":"%1","worker":"farm.w1","password":"%2"})");
        // No password is given and the address stays, so the stored x is kept and written again.
        // The second slot is sent unchanged, since the writer is handed the whole list.
        QTest::newRow("worker only") << p1.arg("farm.w2", "") << "" << "poolsSaved"
                                     << QStringList{"stratum+tcp://pool.example.com:3333 farm.w2 x",
                                                    "stratum+tcp://backup.example.com:443 farm.w1 x", "  "};
        QTest::newRow("password only") << p1.arg("farm.w1", "y") << "" << "poolsSaved"
                                       << QStringList{"stratum+tcp://pool.example.com:3333 farm.w1 y",
                                                      "stratum+tcp://backup.example.com:443 farm.w1 x", "  "};
        // An omitted password and the stored one both amount to no change, and the command ends
        // without a write.
        QTest::newRow("same url and worker, no password") << p1.arg("farm.w1", "") << "" << "poolsMatch" << QStringList();
        QTest::newRow("same password") << p1.arg("farm.w1", "x") << "" << "poolsMatch" << QStringList();
        // The third slot was empty and had no password that could go astray, so a new address
        // without a password is accepted here. The url is written as given, without a scheme
        // added.
        QTest::newRow("new url into an empty slot") << p3.arg("pool3.example.com:25", "") << "" << "poolsSaved"
                                                    << QStringList{"stratum+tcp://pool.example.com:3333 farm.w1 x",
                                                                   "stratum+tcp://backup.example.com:443 farm.w1 x",
                                                                   "pool3.example.com:25 farm.w1 "};
        // The stored x belongs to the backup pool. Keeping it would send it to other.example.com,
        // so a password is asked for and nothing is written.
        QTest::newRow("new url, no password, slot had one")
            << QStringLiteral(R"({"index":2,"url":"other.example.com:3333","worker":"farm.w1","password":""})") << ""
            << "passwordNeeded" << QStringList();
        // The mask sits in the second slot while the command changes the first. As the slots are
        // written together, the mask would replace the real password there.
        QTest::newRow("current password masked") << p1.arg("farm.w2", "") << "masked" << "unavailable" << QStringList();
        QTest::newRow("current url with user") << p1.arg("farm.w2", "") << "at" << "unavailable" << QStringList();
        QTest::newRow("two current slots") << p1.arg("farm.w2", "") << "two" << "unavailable" << QStringList();
        // The control character is in a slot the command does not touch, so the merged list is
        // checked, not just the new entries.
        QTest::newRow("current worker unusable") << p1.arg("farm.w2", "") << "bad worker" << "invalid" << QStringList();
        QTest::newRow("read: login") << p1.arg("farm.w2", "") << "read 2" << "credentials" << QStringList();
        QTest::newRow("read: unsupported") << p1.arg("farm.w2", "") << "read 3" << "unavailable" << QStringList();
        QTest::newRow("read: no answer") << p1.arg("farm.w2", "") << "read 1" << "unconfirmed" << QStringList();
    }
    void pools()
    {
        QFETCH(QString, changes);
        QFETCH(QString, current);
        QFETCH(QString, answer);
        QFETCH(QStringList, written);
        LinkCommands::Request r = request(whatsMiner(), QStringLiteral(R"({"kind":"pools","slots":[%1]})").arg(changes));
        // Makes sure that the row's action is well formed, so an answer of "invalid" comes from
        // the merged slots and not from the first check.
        QVERIFY(LinkCommands::validate(r.action));
        script.snapshot = {Pools::confirmed, slots3()};
        if (current == QLatin1String("masked"))
            script.snapshot.entries[1].password = QStringLiteral("****");
        if (current == QLatin1String("at"))
            script.snapshot.entries[1].url = QStringLiteral("stratum+tcp://user@backup.example.com:443");
        if (current == QLatin1String("two"))
            script.snapshot.entries.removeLast();
        if (current == QLatin1String("bad worker"))
            script.snapshot.entries[1].worker = QStringLiteral("farm\x01w1");
        if (current.startsWith(QLatin1String("read "))) {
            script.snapshot.error = Pools::Error(current.mid(5).toInt());
            script.snapshot.entries.clear();
        }
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), answer));
        QStringList sent;
        for (const Pools::Entry &e : std::as_const(script.written))
            sent << e.url + QLatin1Char(' ') + e.worker + QLatin1Char(' ') + e.password;
        QCOMPARE(sent, written);
        QCOMPARE(writes(), written.isEmpty() ? 0 : 1);
        if (!written.isEmpty())
            QCOMPARE(script.reads, 2);
    }

    // The pool writer's results; an Antminer's writer repeats the same-device check just
    // before it posts, a WhatsMiner's gets none.
    void poolTable_data()
    {
        // Results 1 and 6 both become "unconfirmed": in neither case is it known whether the
        // settings were saved.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("answer");
        QTest::newRow("saved") << 0 << "poolsSaved";
        QTest::newRow("no answer") << 1 << "unconfirmed";
        QTest::newRow("login") << 2 << "credentials";
        QTest::newRow("unsupported") << 3 << "unavailable";
        QTest::newRow("changed") << 4 << "changed";
        QTest::newRow("rejected") << 5 << "commandRejected";
        QTest::newRow("unconfirmed") << 6 << "unconfirmed";
    }
    void poolTable()
    {
        QFETCH(int, result);
        QFETCH(QString, answer);
        // Worker and password differ from the stored slot, so the writer is reached; with matching
        // values the answer would be "poolsMatch".
        LinkCommands::Request r = request(whatsMiner(), QStringLiteral(R"({"kind":"pools","slots":[{"index":1,)"
                                                                       R"("url":"pool.example.com:3333","worker":"w","password":"z"}]})"));
        script.snapshot = {Pools::confirmed, slots3()};
        script.poolResult = Pools::Error(result);
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), answer));
        QVERIFY(!script.writerHadCheck);
    }
    void antminerPoolsCheckedAtPost_data()
    {
        QTest::addColumn<bool>("changesAtPost");
        QTest::newRow("same miner") << false;
        QTest::newRow("swapped before the post") << true;
    }
    void antminerPoolsCheckedAtPost()
    {
        QFETCH(bool, changesAtPost);
        LinkCommands::Request r = request(antminer(), QStringLiteral(R"({"kind":"pools","slots":[{"index":1,)"
                                                                     R"("url":"pool.example.com:3333","worker":"w","password":"z"}]})"));
        script.snapshot = {Pools::confirmed, slots3()};
        // The third re-read is the one made by the writer's check. The first two still see the old
        // model, so a swap at that point can be caught there alone.
        script.onRead = [changesAtPost](int n) {
            if (n == 3 && changesAtPost)
                script.fresh.model = QStringLiteral("Antminer S19 Pro");
        };
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), changesAtPost ? QStringLiteral("changed") : QStringLiteral("poolsSaved")));
        QVERIFY(script.writerHadCheck);
        QCOMPARE(script.reads, 3);
        QCOMPARE(writes(), changesAtPost ? 0 : 1);
    }

    // Reboot: the web login of the miner's brand, the reply's outcome, and no request once
    // the link is gone after the re-read.
    void reboot_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("goneAfterRead");
        QTest::addColumn<QString>("answer");
        QTest::newRow("accepted") << 0 << false << "rebootAccepted";
        QTest::newRow("no reply") << 6 << false << "unconfirmed";
        QTest::newRow("rejected") << 5 << false << "commandRejected";
        QTest::newRow("login") << 2 << false << "credentials";
        QTest::newRow("link gone after the re-read") << 0 << true << "changed";
    }
    void reboot()
    {
        QFETCH(int, result);
        QFETCH(bool, goneAfterRead);
        QFETCH(QString, answer);
        LinkCommands::Request r = request(antminer(), QStringLiteral(R"({"kind":"reboot"})"));
        // Default holds another password, so ant-pass in the last check shows that the brand's own
        // login goes first.
        r.logins.insert(QStringLiteral("Antminer"), {QStringLiteral("root"), QStringLiteral("ant-pass")});
        script.rebootResult = Pools::Error(result);
        bool allowed = true;
        r.allowed = [&allowed] { return allowed; };
        // Switched off during the re-read: the check before it still passed, the one after it does
        // not, and the reboot is not sent.
        script.onRead = [&allowed, goneAfterRead](int) { allowed = !goneAfterRead; };
        QVERIFY(answers(LinkCommands::detail::run(r, drivers), answer));
        QCOMPARE(writes(), goneAfterRead ? 0 : 1);
        if (!goneAfterRead)
            QCOMPARE(script.login.password, QStringLiteral("ant-pass"));
    }
};

QTEST_APPLESS_MAIN(TestLinkCommands)
#include "test_linkcommands.moc"
