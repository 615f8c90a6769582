/*
 * Builds a set of hidden application names from asynchronous daemon replies and turns them into
 * desktop-file paths on request. The constructor asks for two lists, and initialLoadDone()
 * subtracts one from the other when both have arrived. Later signals adjust single names in the
 * same set, and listChanged() follows when its content has changed. browserLinks() is independent
 * of all this and reads the disk.
 */
#include "HiddenApps.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>
#include <mlite5/MDesktopEntry.h>

namespace {

const QString Service = QStringLiteral("org.kestraneos.kestjaild1");
const QString Path = QStringLiteral("/org/kestraneos/kestjaild1");
const QString Interface = QStringLiteral("org.kestraneos.kestjaild1");

QDBusPendingCall callDaemon(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().asyncCall(call);
}

QString desktopPath(const QString &appName)
{
    return QStringLiteral("/usr/share/applications/") + appName + QStringLiteral(".desktop");
}

} // namespace

template <typename Handler>
void HiddenApps::watch(const QDBusPendingCall &call, Handler handler)
{
    // The watcher is a child of this object and the connection has it as context, so no handler
    // runs after destruction. Handlers take a typed reply, built from the watcher; a reply of
    // another type shows up there as an error.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, handler] {
        watcher->deleteLater();
        handler(*watcher);
    });
}

HiddenApps::HiddenApps(QObject *parent)
    : QObject(parent)
{
    // Counts the two replies below, which may come in either order.
    m_outstandingLoads = 2;
    watch(callDaemon(QStringLiteral("GetApplications")), [this](const QDBusPendingReply<QStringList> &reply) {
        if (reply.isError()) {
            qWarning().noquote() << "Could not fetch applications. Error:" << reply.error().name()
                                 << reply.error().message();
            // Returning without initialLoadDone() keeps the count above zero, so no difference is
            // taken from half the data. With the allowed list missing, every application would
            // otherwise be hidden.
            return;
        }
        m_applications = reply.value();
        initialLoadDone();
    });
    watch(callDaemon(QStringLiteral("GetAllowedApplications")), [this](const QDBusPendingReply<QStringList> &reply) {
        if (reply.isError()) {
            qWarning().noquote() << "Could not fetch allowed applications. Error:" << reply.error().name()
                                 << reply.error().message();
            return;
        }
        for (const QString &name : reply.value())
            m_allowed.insert(name);
        initialLoadDone();
    });
    // These connections find their slots by name and signature, so renaming a handler or changing
    // its parameter breaks them at run time, not at compile time.
    QDBusConnection bus = QDBusConnection::systemBus();
    for (const char *signal : {"ApplicationAdded", "ApplicationChanged"})
        bus.connect(Service, Path, Interface, QLatin1String(signal), this, SLOT(handleAppChanged(QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("ApplicationRemoved"), this, SLOT(handleAppRemoved(QString)));
}

void HiddenApps::initialLoadDone()
{
    if (--m_outstandingLoads != 0)
        return;
    // The loop only inserts, so comparing sizes is enough to detect a change. Applications a, b
    // and c with a and c allowed leave b hidden.
    const int before = m_hidden.size();
    for (const QString &name : qAsConst(m_applications)) {
        if (!m_allowed.contains(name))
            m_hidden.insert(name);
    }
    if (m_hidden.size() != before)
        emit listChanged();
}

QVariantList HiddenApps::list() const
{
    QVariantList paths;
    for (const QString &name : m_hidden)
        paths.append(desktopPath(name));
    return paths;
}

QVariantList HiddenApps::browserLinks() const
{
    QVariantList links;
    for (const QString &directory : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        for (const QString &name :
             QDir(directory).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Unsorted)) {
            const QString path = QStringLiteral("%1/%2").arg(directory, name);
            if (MDesktopEntry(path).type() == QLatin1String("Link"))
                links.append(path);
        }
    }
    return links;
}

void HiddenApps::handleAppChanged(const QString &appName)
{
    // Names wait here until their reply so that a burst of changes ends in one listChanged(). If a
    // and b change together and a's reply hides it, the signal is held until b's reply empties the
    // set.
    m_pending.insert(appName);
    watch(callDaemon(QStringLiteral("GetAllowed"), {appName}), [this, appName](const QDBusPendingReply<int> &reply) {
        if (reply.isError()) {
            qWarning().noquote().nospace() << "Could not fetch allowance status for " << appName
                                           << ". Error: " << reply.error().name() << ' ' << reply.error().message();
        } else {
            const int before = m_hidden.size();
            if (reply.value() != 0)
                m_hidden.remove(appName);
            else
                m_hidden.insert(appName);
            // One insert or remove alters the size exactly when the membership changes, so a reply
            // that confirms the known state does not set the flag.
            if (m_hidden.size() != before)
                m_changedWhilePending = true;
        }
        // Done after a failed query too; a name left behind would hold back the signal for all
        // later changes.
        m_pending.remove(appName);
        if (m_changedWhilePending && m_pending.isEmpty()) {
            m_changedWhilePending = false;
            emit listChanged();
        }
    });
}

void HiddenApps::handleAppRemoved(const QString &appName)
{
    if (m_hidden.remove(appName))
        emit listChanged();
}
