/*
 * Builds what the user sees for a permission request and the reply the caller gets. The
 * constructor reads the desktop file, turns the texts under "required" into display entries, folds
 * interface permissions into one line per package and sorts the outcome. Display and grant are
 * kept apart: the entries are merged and extended, while an accepted reply returns the required
 * texts unchanged.
 */
#include "PermissionPrompt.h"

#include <QCoreApplication>
#include <QDBusVariant>
#include <QFileInfo>
#include <algorithm>
#include <mlite5/MDesktopEntry.h>
#include <mlite5/MPermission.h>

namespace {

const QString NotificationsPermission = QStringLiteral("/etc/kestjail/permissions/Notifications.permission");
const QString Short = QStringLiteral("short");
const QString Long = QStringLiteral("long");
const QString Icon = QStringLiteral("icon");

QVariantMap permissionEntry(const QString &path)
{
    const MPermission permission(path);
    if (!permission.isValid()) {
        // Without a valid permission file the bare file name has to do:
        // "/etc/kestjail/permissions/Camera.permission" is shown as "Camera", and a name without a
        // dot is shown whole.
        const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const int dot = fileName.lastIndexOf(QLatin1Char('.'));
        return {{Short, dot < 0 ? fileName : fileName.left(dot)}};
    }
    return {{Short, permission.description()}, {Long, permission.longDescription()}, {Icon, permission.icon()}};
}

bool lessByShortText(const QVariant &left, const QVariant &right)
{
    return QString::localeAwareCompare(left.toMap().value(Short).toString(), right.toMap().value(Short).toString()) < 0;
}

} // namespace

PermissionPrompt::PermissionPrompt(const QString &desktopFile, const PermissionClassMap &permissions)
{
    // A bare name such as "mail" becomes "/usr/share/applications/mail.desktop"; an absolute path
    // is used as it is.
    const QString desktopPath = desktopFile.startsWith(QLatin1Char('/'))
                                    ? desktopFile
                                    : QStringLiteral("/usr/share/applications/%1.desktop").arg(desktopFile);
    const MDesktopEntry entry(desktopPath);
    m_configuration.insert(QStringLiteral("application"), entry.name());
    m_configuration.insert(QStringLiteral("icon"), entry.icon());
    m_configuration.insert(QStringLiteral("iconMode"),
                           entry.value(QStringLiteral("X-Talvor-Application"), QStringLiteral("IconMode")));

    QVariantList entries;
    bool seenNotifications = false;
    QMap<QString, int> packageInterfaces;
    const auto required = permissions.constFind(QStringLiteral("required"));
    if (required != permissions.constEnd()) {
        for (const QString &permission : *required) {
            QVariantMap shown;
            if (permission.startsWith(QLatin1Char('/'))) {
                seenNotifications = seenNotifications || permission == NotificationsPermission;
                shown = permissionEntry(permission);
            } else {
                shown = {{Short, permission}};
            }
            const int at = permission.lastIndexOf(QLatin1Char('@'));
            if (at < 0) {
                entries.append(shown);
                continue;
            }
            QString package = permission.mid(at + 1);
            if (package.endsWith(QLatin1String(".permission")))
                package.chop(int(qstrlen(".permission")));
            ++packageInterfaces[package];
        }
        m_required = *required;
    }
    // Notifications are shown even when not requested, but m_required is left alone, so the reply
    // does not list them.
    if (!seenNotifications)
        entries.append(permissionEntry(NotificationsPermission));
    for (auto package = packageInterfaces.cbegin(); package != packageInterfaces.cend(); ++package) {
        // The count selects the plural form of the translation; the package name is filled in
        // afterwards.
        QString text = qtTrId("askwindow-number-interfaces-from-package", package.value());
        text.replace(QLatin1String("%1"), package.key());
        entries.append(QVariantMap{{Short, text}, {Long, text}});
    }
    std::sort(entries.begin(), entries.end(), lessByShortText);
    m_configuration.insert(QStringLiteral("permissions"), entries);
}

QDBusMessage PermissionPrompt::reply(const QDBusMessage &call, const QVariantMap &result, const QStringList &required)
{
    // A result without "accepted" converts to false and so counts as declined.
    if (result.value(QStringLiteral("accepted")).toBool())
        return call.createReply(QVariant::fromValue(QDBusVariant(required)));
    return call.createErrorReply(AskWindow::DeclinedError, AskWindow::DeclinedText);
}
