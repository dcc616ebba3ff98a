#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(QUILBEX_APP_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILBEX_VERSION));
    QTextStream(stdout) << "QuilBex " << QCoreApplication::applicationVersion() << '\n';
    return 0;
}
