// The web-panel page reader over any bytes: the sanitiser both ways, the link collector,
// the form reader on a password page and an API switch page, the WhatsMiner pool-form
// reader; on small inputs every page
// scanner is also held against the pattern it stands for.
#include "accessforms.h"
#include "luciscankit.h"
#include "whatspools.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 21))
        return 0;
    const QByteArray page(reinterpret_cast<const char *>(data), int(size));
    AccessForms::detail::document(page, false);
    AccessForms::detail::document(page, true);
    AccessForms::links(page);
    AccessForms::parse(QStringLiteral("/cgi-bin/luci/admin/system/password"), page);
    AccessForms::parse(QStringLiteral("/cgi-bin/luci/admin/network/api_switch"), page);
    QMap<QString, QString> fields;
    const Pools::Snapshot pools = Pools::detail::readPoolPage(page, fields);
    if ((pools.error == Pools::confirmed) != (pools.entries.size() == 3))
        std::abort();
    if (size < 4096) {
        const QString difference = LuciScanKit::compare(QString::fromUtf8(page));
        if (!difference.isEmpty()) {
            std::fprintf(stderr, "scanner differs from its pattern: %s\n", qPrintable(difference));
            std::abort();
        }
    }
    return 0;
}
