#include "heaparenas.h"
#include "localnet.h"
#include "profile.h"
#include "visuals.h"
#include "window.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QTextStream>

#include <curl/curl.h>

#include <memory>

namespace {

// Start-up messages show both languages at once, Russian first. They also go to standard
// error; on a platform without a visible screen (offscreen, minimal) nobody could close a
// box, so there the printed line is the message.
void startupMessage(QMessageBox::Icon icon, const char *ru, const char *en)
{
    const QString text = QString::fromUtf8(ru) + QLatin1Char('\n') + QString::fromUtf8(en);
    QTextStream(stderr) << text << '\n';
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QMessageBox box(icon, QStringLiteral("QuilBex"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void profileWarning()
{
    startupMessage(QMessageBox::Warning, "Не удалось подготовить папку профиля. Проверьте доступ к папке и свободное место.",
                   "Cannot prepare your profile. Check folder permissions and available space.");
}

// Creates the profile folder; under the build name "QuilBex" imports the previous edition's
// data into it. False after the matching warning.
bool prepareProfile(const QString &path)
{
#ifdef QUILBEX_IMPORT_PROFILE
    const int result = Profile::prepare(path);
    if (result == Profile::previousRunning) {
        startupMessage(QMessageBox::Warning,
                       "Закройте предыдущую версию программы и снова запустите QuilBex для переноса данных.",
                       "Close the previous version and reopen QuilBex to import your data.");
        return false;
    }
    if (result != Profile::ready) {
        profileWarning();
        return false;
    }
    return true;
#else
    if (path.isEmpty() || !QDir().mkpath(path)) {
        profileWarning();
        return false;
    }
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::limitHeapArenas();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(QUILBEX_APP_NAME));
    QApplication::setApplicationVersion(QStringLiteral("1.4.1"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setWindowIcon(QIcon(UiKit::logo(256)));

    const QString profile = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!prepareProfile(profile))
        return 1;

    auto lock = std::make_unique<QLockFile>(profile + QStringLiteral("/app.lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(100)) {
        // Only a lock held by another running instance means "already running"; a lock file
        // that cannot be written at all is a problem of the profile folder.
        if (!Profile::heldByAnother(*lock)) {
            profileWarning();
            return 1;
        }
        startupMessage(QMessageBox::Information, "QuilBex уже запущена.", "QuilBex is already running.");
        return 2;
    }

    if (curl_global_init(CURL_GLOBAL_ALL) != 0) {
        lock->unlock();
        return 3;
    }

    auto window = std::make_unique<Window>(profile, nullptr, &LocalNet::choices);
    if (QApplication::arguments().contains(QStringLiteral("--background")) && window->backgroundReady()) {
        window->startBackground();
    } else {
        const QScreen *screen = QGuiApplication::primaryScreen();
        if (screen && Window::startsMaximised(screen->availableGeometry()))
            window->showMaximized();
        else
            window->show();
    }
    const int result = QApplication::exec();

    window.reset();
    curl_global_cleanup();
    lock->unlock();
    lock.reset();
    return result;
}
