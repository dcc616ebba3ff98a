// A site visit: another farm scanned from a second window on a temporary profile folder. The
// home farm's settings, logins and table are not touched, and the folder is deleted with
// everything the visit stored in it when the visit window closes.
#include "window.h"

#include "linkhub.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

void Window::visitSite()
{
    if (visitLoop || demo || busy || scanning || !ledTarget.ip.isEmpty())
        return;
    if (hub && (hub->hosting() || hub->offering())) {
        tell(pick("Before changing sites, revoke sharing or cancel the invitation under Remote farm.",
                  "Перед сменой площадки отзовите доступ или отмените приглашение в разделе «Удалённая ферма»."),
             true);
        return;
    }
    if (!energy.members.isEmpty() || monitor.interval() > 0) {
        tell(pick("Turn off home monitoring and the automatic power limit before starting a site visit.",
                  "Перед выездом отключите мониторинг и автоматический лимит домашней фермы."),
             true);
        return;
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quilbex-visit-XXXXXX"));
    if (!folder.isValid()) {
        tell(pick("Could not create a temporary folder for this visit.", "Не удалось создать временную папку для выезда."),
             true);
        return;
    }
    {
        // The visit starts in the language of this window.
        QSettings file(folder.filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        file.setValue(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        file.sync();
    }

    QEventLoop loop;
    // The visit window installs a catalogue of its own and removes it when it goes.
    const bool lent = russian && !translator.isEmpty();
    if (lent)
        QCoreApplication::removeTranslator(&translator);

    auto visit = std::make_unique<Window>(folder.path(), &loop, choices);
    visit->readDevice = readDevice;
    visit->setWindowModality(Qt::ApplicationModal);
    visit->setGeometry(geometry());
    if (isMaximized())
        visit->showMaximized();
    else
        visit->show();
    loop.exec();

    visit.reset();
    if (lent)
        QCoreApplication::installTranslator(&translator);
}
