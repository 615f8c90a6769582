/*
 * Waits for two notification names on the session bus, then once reads two boolean properties of
 * the substitutor service on the system bus and publishes a notification for each that is true.
 * The constructor starts the wait and check does the rest; it closes both categories before
 * reading, so old notifications do not mix with this run's. Later property changes are not
 * followed.
 */
#include "SubstitutorNotifier.h"

#include "AppName.h"
#include "CategoryCloser.h"
#include "DBusServicesAwaiter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDebug>
#include <tuvonotifications-qt5/notification.h>

namespace {

const QString SubstitutorService = QStringLiteral("ru.talvoros.substitutor");
const QString SubstitutorPath = QStringLiteral("/ru/talvoros/substitutor1");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString SubstitutorInterface = QStringLiteral("ru.talvoros.substitutor1");

const QString ActiveCategory = QStringLiteral("x-talvor.substitutor.substitution_active");
const QString InvalidContainerCategory = QStringLiteral("x-talvor.substitutor.substitution_container_invalid");

void prepare(Notification &notification, const QString &category)
{
    notification.setAppName(notificationAppName());
    notification.setUrgency(2);
    notification.setAppIcon(QStringLiteral("icon-lock-warning"));
    notification.setCategory(category);
}

} // namespace

SubstitutorNotifier::SubstitutorNotifier(QObject *parent)
    : QObject(parent)
{
    auto *awaiter = new DBusServicesAwaiter(
        QDBusConnection::sessionBus(),
        {QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ru.talvoros.Notifications")}, this);
    connect(awaiter, &DBusServicesAwaiter::awaitCompleted, this, [this, awaiter] {
        // start may emit this signal from inside its own loop, so the awaiter is only marked for
        // deletion and survives until control is back in the event loop.
        check();
        awaiter->deleteLater();
    });
    // Must follow the connect: if both names are registered already, start completes before it
    // returns.
    awaiter->start();
}

void SubstitutorNotifier::check()
{
    // Notifications of an earlier run must not linger.
    closeNotificationsOfCategory(ActiveCategory);
    closeNotificationsOfCategory(InvalidContainerCategory);

    if (readProperty(QStringLiteral("OsTainted"), true)) {
        Notification notification;
        prepare(notification, ActiveCategory);
        notification.setBody(qtTrId("sysherald-notification_body-substitutor_substitution_active"));
        notification.setHintValue(QStringLiteral("x-tuvo-user-removable"), false);
        notification.publish();
    }
    if (readProperty(QStringLiteral("CurrentContainerInvalid"), true)) {
        Notification notification;
        prepare(notification, InvalidContainerCategory);
        notification.setSummary(qtTrId("sysherald-notification_summary-substitutor_substitution_container_invalid"));
        notification.setBody(qtTrId("sysherald-notification_body-substitutor_substitution_container_invalid"));
        notification.publish();
    }
}

// True only for a boolean reply equal to expected. A failure gives false whatever was expected, so
// an unreachable service leads to no notification.
bool SubstitutorNotifier::readProperty(const QString &property, bool expected)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(SubstitutorService, SubstitutorPath, PropertiesInterface, QStringLiteral("Get"));
    get.setArguments({SubstitutorInterface, property});
    // Blocks until the service answers or the call fails, so check holds up its thread meanwhile.
    const QDBusMessage reply = QDBusConnection::systemBus().call(get);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "Failed to read the" << property << "dbus property from the" << SubstitutorService
                   << "service:" << reply.errorName() << reply.errorMessage();
        return false;
    }
    const QVariant value =
        reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst().value<QDBusVariant>().variant();
    // The type is tested first, since toBool would turn other types, such as the number 1, into
    // true. An empty reply became an invalid QVariant above and also ends here.
    if (value.userType() != QMetaType::Bool) {
        qWarning() << "Unexpected type of the" << property << "dbus property at the" << SubstitutorService << "service";
        return false;
    }
    return value.toBool() == expected;
}
