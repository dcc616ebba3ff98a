#include "testkit.h"

#include <QDir>

namespace TestKit {

QString fixturesDir()
{
#ifdef QUILBEX_FIXTURES
    const QDir dir(QStringLiteral(QUILBEX_FIXTURES));
    return dir.exists() ? dir.absolutePath() : QString();
#else
    return {};
#endif
}

} // namespace TestKit
