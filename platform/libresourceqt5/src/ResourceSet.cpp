/*
 * Asks the resource policy over the system bus for a set of resources and turns its answer into
 * one signal: granted, denied or error. m_resources owns what was added and is what acquire() asks
 * for; m_held points into it and is what resources() returns. Nothing leaves m_resources while the
 * set lives, so the pointers in m_held stay valid.
 */
#include "resourceqt5/ResourceSet.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace ResourcePolicy {
namespace {

// Fixes the order in which granted types are reported; a type not listed here would never be
// reported as granted.
const ResourceType AllTypes[] = {AudioPlaybackType, AudioRecorderType, SnapButtonType};

// Names a type as the policy calls sees it, both in requests and when matching the granted names.
QString nameOf(ResourceType type)
{
    switch (type) {
    case AudioPlaybackType:
        return QStringLiteral("AudioPlayback");
    case AudioRecorderType:
        return QStringLiteral("AudioRecorder");
    case SnapButtonType:
        break;
    }
    return QStringLiteral("SnapButton");
}

QDBusMessage request(const QString &member)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(ResourceSet::Service),
                                          QString::fromLatin1(ResourceSet::Path),
                                          QString::fromLatin1(ResourceSet::Interface), member);
}

} // namespace

ResourceSet::ResourceSet(const QString &applicationClass, QObject *parent, bool alwaysReply, bool autoRelease)
    : QObject(parent)
    , m_applicationClass(applicationClass)
    , m_alwaysReply(alwaysReply)
    , m_autoRelease(autoRelease)
{
    // The signal carries an application class, which onLost() compares with the set's own.
    QDBusConnection::systemBus().connect(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                         QString::fromLatin1(Interface), QStringLiteral("Lost"), this,
                                         SLOT(onLost(QString)));
}

ResourceSet::~ResourceSet() = default;

bool ResourceSet::addResource(ResourceType type)
{
    if (resource(type))
        return false;
    m_resources.push_back(std::make_unique<Resource>(type));
    // A new resource counts as held until the next answer.
    m_held.append(m_resources.back().get());
    return true;
}

void ResourceSet::addResourceObject(Resource *resource)
{
    // Owned from the first line, so a duplicate is deleted on return and the caller's pointer is
    // then dangling. Null is ignored.
    std::unique_ptr<Resource> owned(resource);
    if (!owned || this->resource(owned->type()))
        return;
    m_resources.push_back(std::move(owned));
    m_held.append(m_resources.back().get());
}

Resource *ResourceSet::resource(ResourceType type) const
{
    // Looks through everything added, so a resource that was not granted is found as well.
    for (const auto &held : m_resources) {
        if (held->type() == type)
            return held.get();
    }
    return nullptr;
}

QList<Resource *> ResourceSet::resources() const
{
    return m_held;
}

void ResourceSet::setAlwaysReply()
{
    m_alwaysReply = true;
}

// True means only that the request went out; the outcome comes later as a signal.
bool ResourceSet::acquire()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QStringList types;
    // Takes all resources added, not only the held ones, so a later request asks again for what
    // was refused.
    for (const auto &held : m_resources)
        types.append(nameOf(held->type()));
    QDBusMessage call = request(QStringLiteral("Acquire"));
    call << m_applicationClass << types;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *finished;
        // Cleared ahead of every outcome: after an error or a denial nothing is held.
        m_held.clear();
        if (reply.isError()) {
            emit errorCallback(RequestFailed, reply.error().message());
            return;
        }
        const QVariantMap answer = reply.value();
        // The call succeeded but the policy reports an error, so its own code is passed on instead
        // of RequestFailed.
        if (answer.contains(QStringLiteral("error"))) {
            emit errorCallback(answer.value(QStringLiteral("error")).toUInt(),
                               answer.value(QStringLiteral("message")).toString());
            return;
        }
        if (answer.value(QStringLiteral("denied")).toBool()) {
            emit resourcesDenied();
            return;
        }
        const QStringList grantedNames = answer.value(QStringLiteral("granted")).toStringList();
        QList<ResourceType> granted;
        // Granted names "SnapButton", "AudioPlayback" become AudioPlaybackType, SnapButtonType;
        // unknown names are dropped.
        for (ResourceType type : AllTypes) {
            if (grantedNames.contains(nameOf(type)))
                granted.append(type);
        }
        // Done before the signal, so that a slot calling resources() sees the new state.
        for (const auto &held : m_resources) {
            if (granted.contains(held->type()))
                m_held.append(held.get());
        }
        emit resourcesGranted(granted);
    });
    return true;
}

void ResourceSet::onLost(const QString &applicationClass)
{
    if (applicationClass != m_applicationClass)
        return;
    // Only the held list is emptied; the resources stay in the set and acquire() can ask for them
    // again.
    m_held.clear();
    emit lostResources();
}

bool ResourceSet::release()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = request(QStringLiteral("Release"));
    call << m_applicationClass;
    // Sent without waiting for a reply, so true means that the message was queued.
    return bus.send(call);
}

} // namespace ResourcePolicy
