/*
 * Asks a service on the system bus to create the user's hierarchies and hands the answer to a
 * callback. The call does not block: a watcher owned by this object waits for the reply, passes on
 * path and error, and deletes itself.
 */
#include "Core/CGroupHelper.h"

#include "Core/DBusCallError.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Core {

const QString CGroupHelper::ServiceName = QStringLiteral("ru.zyl.Launchwright.Helper");
const QString CGroupHelper::ObjectPath = QStringLiteral("/ru/zyl/Launchwright/Helper");
const QString CGroupHelper::InterfaceName = QStringLiteral("ru.zyl.Launchwright.Helper");

class CGroupHelperPrivate {
public:
    QDBusConnection bus = QDBusConnection::systemBus();
};

CGroupHelper::CGroupHelper(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<CGroupHelperPrivate>())
{
    // Both the qualified and the short spelling are registered, so a queued invocation can find
    // the type by either name.
    qRegisterMetaType<CreateUserHierarchiesCb>();
    qRegisterMetaType<CreateUserHierarchiesCb>("CreateUserHierarchiesCb");
}

CGroupHelper::~CGroupHelper() = default;

void CGroupHelper::createUserHierarchies(uint userId, const CreateUserHierarchiesCb &callback)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(ServiceName, ObjectPath, InterfaceName, QStringLiteral("CreateUserHierarchies"));
    call << userId;
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [callback](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        // An error reply can carry its message text as first argument, so the path means something
        // only when the error is not set.
        const QString path = reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
        callback(path, errorFromDBus(finished->error()));
    });
}

} // namespace Core
