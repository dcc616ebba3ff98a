// A peer's messages as the hub takes them in, over any bytes: a pair message to an
// operator's join, and a sync message to a joined operator. A message may agree a key only
// with a proper public key, and may end a pairing only by echoing the challenge this side
// made. The window's profile and keyring lie where nothing can be created, so nothing is
// written: a pairing that would end fails to save its key file and says so.
#include "dataprotect.h"
#include "linkhub.h"
#include "linkpairing.h"
#include "safejson.h"
#include "window.h"

#include <QApplication>
#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

const QString origin = QStringLiteral("http://127.0.0.1:9");

LinkWire::Result silent(const QString &, const QByteArray &, bool, const QJsonObject &)
{
    return {};
}

// Under /proc no folder or file can be made.
const QString nowhere = QStringLiteral("/proc/self/quilbex-fuzz");

struct Program {
    int argc = 1;
    char name[5] = "fuzz";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    std::unique_ptr<Window> window;

    Program()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        DataProtect::setKeyring({nowhere + QStringLiteral("/keys"),
                                 {static_cast<uint>(::geteuid()), QByteArrayLiteral("fuzz machine")}});
        window = std::make_unique<Window>(nowhere + QStringLiteral("/profile"), nullptr, nullptr);
        window->hub->transport = &silent;
    }
};

Program &program()
{
    static Program shared;
    return shared;
}

// The window is made at start, outside the time limit of the first input.
const bool started = (program(), true);

void fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

LinkWire::Result delivered(const QJsonObject &message)
{
    LinkWire::Result result;
    result.ok = true;
    result.data = message;
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    LinkHub &hub = *program().window->hub;
    const QJsonObject message = SafeJson::parse(QByteArray(reinterpret_cast<const char *>(data), int(size))).object();
    const QByteArray peer = LinkWire::parse(message.value(QStringLiteral("pub")).toString());
    const bool proper = message.value(QStringLiteral("op")).toString() == QLatin1String("pair") && peer.size() == 32;

    // An operator's join takes the message as the site's pair message.
    if (!hub.join(origin, LinkWire::code(QByteArray(32, '\x42'))))
        fail("join refused");
    const LinkHub::Link joining = hub.pending;
    hub.receive(joining, delivered(message));
    if (joining->paired && (!proper || joining->key.size() != 32 || peer == joining->publicKey))
        fail("a key from an improper pair message");

    // Joined and agreed: the message as the site's first sync message.
    if (!joining->paired) {
        joining->paired = true;
        joining->key = QByteArray(32, '\x24');
        LinkPairing::wipe(joining->invite);
        LinkPairing::wipe(joining->privateKey);
    }
    const QString challenge = hub.message(joining).value(QStringLiteral("challenge")).toString();
    hub.receive(joining, delivered(message));
    if (!hub.watched.isEmpty())
        fail("a key file saved where none can be");
    const bool ended = !hub.inviting();
    if (ended && message.value(QStringLiteral("echo")).toString() != challenge)
        fail("pairing ended without the challenge echoed");
    if (ended != hub.notice.startsWith(QLatin1String("Не удалось сохранить")))
        fail("a pairing ended without its notice");
    hub.cancel();
    return 0;
}
