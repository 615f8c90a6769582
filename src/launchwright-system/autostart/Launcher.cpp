/*
 * Reads the names enabled for the current user from the Manager, finds each one's desktop entry
 * and starts the application through Control. A failure is logged and remembered in the result,
 * and the loop goes on with the next name.
 */
#include "autostart/Launcher.h"

#include "autostart/Manager.h"

#include <launchwright-qt5/Control.h>
#include <mlite5/MDesktopEntry.h>

#include <QDebug>
#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>

namespace Autostart {

// Never returns null: if no such file is found, locate() gives an empty path and the entry is
// built from that.
std::unique_ptr<MDesktopEntry> Launcher::desktopEntryFor(const QString &name)
{
    const QString path =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, name + QStringLiteral(".desktop"));
    return std::make_unique<MDesktopEntry>(path);
}

// True means that xdg-open was started, not that the link was shown.
bool Launcher::openLink(const MDesktopEntry &entry)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {entry.value(QStringLiteral("URL"))});
}

// Joins the two parts with a dot: "org.example" and "Notes" give "org.example.Notes". An invalid
// entry gives an empty string.
QString Launcher::applicationIdOf(const MDesktopEntry &entry)
{
    if (!entry.isValid())
        return {};
    return entry.appOrgname() + QLatin1Char('.') + entry.appName();
}

bool Launcher::launchApplications()
{
    const QStringList names = Manager::instance()->enabledApplications(static_cast<int>(::getuid()));
    bool result = true;
    for (const QString &name : names) {
        const std::unique_ptr<MDesktopEntry> entry = desktopEntryFor(name);
        if (entry->value(QStringLiteral("Type")) == QStringLiteral("Link") && !openLink(*entry)) {
            qWarning() << "Failed to launch browser link: " << entry->value(QStringLiteral("URL"));
            result = false;
            continue;
        }
        const QString applicationId = applicationIdOf(*entry);
        // A result that converts to true means failure here.
        if (Launchwright::Control::instance()->start(applicationId)) {
            qWarning() << "couldn't autostart:" << name << " with the app ID of: " << applicationId;
            result = false;
        }
    }
    return result;
}

} // namespace Autostart
