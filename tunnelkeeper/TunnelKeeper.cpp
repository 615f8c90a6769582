#include "TunnelKeeper.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QJSValue>
#include <QLoggingCategory>
#include <QtDebug>
#include <caller/QtBusCallers.h>
#include <caller/QtCallerLog.h>
#include <systemsettings/settingsvpnmodel.h>

namespace {

const QString TypeKey = QStringLiteral("Type");
const QString RequirementKey = QStringLiteral("Requirement");
const QString ValueKey = QStringLiteral("Value");
const QString Mandatory = QStringLiteral("mandatory");
const QString Informational = QStringLiteral("informational");
const QString Control = QStringLiteral("control");
const QString Boolean = QStringLiteral("boolean");
const QString StoreCredentials = QStringLiteral("storeCredentials");
const QString KeepCredentials = QStringLiteral("keepCredentials");
// The field by which the daemon says that the last credentials failed to authenticate, as the
// connection manager's VPN agent interface names it.
const QString AuthFailureField = QStringLiteral("VpnAgent.AuthFailure");
const char *const CanceledError = "net.connman.vpn.Agent.Error.Canceled";

/// A field's properties, however they arrived: from the bus (a D-Bus dictionary), from QML (a
/// script object) or from C++.
QVariantMap properties(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    if (value.userType() == qMetaTypeId<QJSValue>())
        return value.value<QJSValue>().toVariant().toMap();
    return value.toMap();
}

QVariantMap control(bool value)
{
    return {{RequirementKey, Control}, {TypeKey, Boolean}, {ValueKey, value}};
}

bool isControl(const QVariantMap &field)
{
    return field.value(TypeKey).toString() == Boolean && field.value(RequirementKey).toString() == Control;
}

/// Takes the daemon's control field out of the fields and answers its value; a field of that name
/// that is no boolean control stays where it is and the default holds.
bool takeControl(QVariantMap &fields, const QString &name, bool fallback)
{
    const auto found = fields.find(name);
    if (found == fields.end())
        return fallback;
    const QVariantMap field = found.value().toMap();
    if (!isControl(field))
        return fallback;
    fields.erase(found);
    return field.value(ValueKey).toBool();
}

} // namespace

const QString TunnelKeeper::AgentPath = QStringLiteral("/org/tuvomobile/glimmark/tunnelkeeper");
const QString TunnelKeeper::VpnService = QStringLiteral("net.connman.vpn");

VpnManagerProxy::VpnManagerProxy(const QDBusConnection &bus, QObject *parent)
    : QDBusAbstractInterface(TunnelKeeper::VpnService, QStringLiteral("/"), "net.connman.vpn.Manager", bus, parent)
{
}

TunnelKeeper::TunnelKeeper(QObject *parent)
    : TunnelKeeper(QDBusConnection::systemBus(), parent)
{
}

TunnelKeeper::TunnelKeeper(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_settings(new SettingsVpnModel(this))
    , m_watcher(new QDBusServiceWatcher(
          VpnService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
          this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TunnelKeeper::registerTunnelKeeper);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &TunnelKeeper::unregisterTunnelKeeper);
}

TunnelKeeper::~TunnelKeeper()
{
    if (m_manager) {
        m_manager->asyncCall(QStringLiteral("UnregisterAgent"), QVariant::fromValue(QDBusObjectPath(AgentPath)));
        delete m_manager;
        m_manager = nullptr;
    }
    m_bus.unregisterObject(AgentPath);
}

void TunnelKeeper::registerTunnelKeeper()
{
    if (m_manager || !m_bus.interface()->isServiceRegistered(VpnService))
        return;
    m_manager = new VpnManagerProxy(m_bus, this);
    m_manager->asyncCall(QStringLiteral("RegisterAgent"), QVariant::fromValue(QDBusObjectPath(AgentPath)));
}

void TunnelKeeper::unregisterTunnelKeeper()
{
    delete m_manager;
    m_manager = nullptr;
}

// Anyone on the bus may call the agent as often as it likes: the lines of its calls are counted.
bool TunnelKeeper::callerAllowed(Common::OwnText call)
{
    std::optional<uid_t> user;
    if (calledFromDBus()) {
        const uid_t uid = Caller::QtBusCallers::of(m_bus).identifyNow(message().service()).credentials.uid;
        if (uid != Caller::InvalidUid)
            user = uid;
    }
    Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, user, call);
    if (!calledFromDBus())
        return true;
    const QString owner = m_bus.interface()->serviceOwner(VpnService).value();
    if (!owner.isEmpty() && owner == message().service())
        return true;
    Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, user,
                           "Refusing %1 from %2: only the VPN daemon may call the agent",
                           {message().member(), message().service()});
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the VPN daemon may call the VPN agent"));
    return false;
}

void TunnelKeeper::Release()
{
    callerAllowed("Release");
}

void TunnelKeeper::ReportError(const QDBusObjectPath &path, const QString &message)
{
    if (callerAllowed("ReportError"))
        emit errorReported(path.path(), message);
}

QVariantMap TunnelKeeper::RequestInput(const QDBusObjectPath &connection, const QVariantMap &details)
{
    if (!callerAllowed("RequestInput"))
        return {};
    const QString path = connection.path();

    QVariantMap fields;
    for (auto it = details.begin(); it != details.end(); ++it) {
        QVariantMap field = properties(it.value());
        if (!field.contains(RequirementKey))
            field.insert(RequirementKey, QStringLiteral("optional"));
        if (!field.contains(TypeKey))
            field.insert(TypeKey, QStringLiteral("string"));
        if (!field.contains(ValueKey))
            field.insert(ValueKey, field.value(TypeKey).toString() == Boolean ? QVariant(false) : QVariant(QString()));
        fields.insert(it.key(), field);
    }
    const bool allowStore = takeControl(fields, QStringLiteral("AllowStoreCredentials"), true);
    const bool allowRetrieve = takeControl(fields, QStringLiteral("AllowRetrieveCredentials"), true);
    const bool keep = takeControl(fields, QStringLiteral("KeepCredentials"), false);

    const bool enabled = m_settings->connectionCredentialsEnabled(path);
    if (allowRetrieve && enabled) {
        const QVariantMap saved = m_settings->connectionCredentials(path);
        QVariantMap noted;
        bool authFailure = false;
        bool incomplete = false;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            const QString requirement = it.value().toMap().value(RequirementKey).toString();
            if (requirement == Informational) {
                if (it.key() == AuthFailureField) {
                    m_settings->setConnectionCredentials(path, {});
                    authFailure = true;
                    break;
                }
                continue;
            }
            const QString value = saved.value(it.key()).toString();
            if (!value.isEmpty())
                noted.insert(it.key(), value);
            else if (requirement == Mandatory)
                incomplete = true;
        }
        if (authFailure && !keep) {
            fields.remove(AuthFailureField);
        } else if (incomplete) {
            for (auto it = noted.cbegin(); it != noted.cend(); ++it) {
                QVariantMap field = fields.value(it.key()).toMap();
                field.insert(ValueKey, it.value());
                fields.insert(it.key(), field);
            }
        } else {
            return noted;
        }
    }

    if (allowStore)
        fields.insert(StoreCredentials, control(enabled));
    if (keep)
        fields.insert(KeepCredentials, control(true));
    auto request = std::make_unique<PendingRequest>();
    request->path = path;
    request->fields = fields;
    if (calledFromDBus()) {
        setDelayedReply(true);
        request->reply = message().createReply();
        request->cancelReply = message().createErrorReply(QString::fromLatin1(CanceledError), QString());
    }
    m_requests.push_back(std::move(request));
    if (m_requests.size() == 1)
        emit inputRequested(path, fields);
    return {};
}

void TunnelKeeper::Cancel()
{
    if (!callerAllowed("Cancel") || m_requests.empty())
        return;
    const QString path = m_requests.front()->path;
    m_requests.erase(m_requests.begin());
    emit requestCanceled(path);
    announceHead();
}

void TunnelKeeper::respond(const QString &path, const QVariantMap &response)
{
    QVariantMap answer;
    bool store = false;
    bool keep = false;
    for (auto it = response.begin(); it != response.end(); ++it) {
        const QVariantMap field = properties(it.value());
        const QString requirement = field.value(RequirementKey).toString();
        if (it.key() == StoreCredentials && isControl(field))
            store = field.value(ValueKey).toBool();
        else if (it.key() == KeepCredentials && isControl(field))
            keep = field.value(ValueKey).toBool();
        else if (requirement == Mandatory)
            answer.insert(it.key(), field.value(ValueKey));
        else if (requirement != Informational && requirement != Control && field.value(ValueKey).isValid())
            answer.insert(it.key(), field.value(ValueKey));
    }
    if (store)
        m_settings->setConnectionCredentials(path, answer);
    else if (!keep)
        m_settings->disableConnectionCredentials(path);

    const auto request = find(path);
    if (request == m_requests.end()) {
        qWarning().noquote() << "Unable to send response for:" << path;
        return;
    }
    QDBusMessage reply = (*request)->reply;
    reply << answer;
    if (!m_bus.send(reply))
        qWarning().noquote() << "Unable to transmit response for:" << path;
    finish(request);
}

void TunnelKeeper::decline(const QString &path)
{
    const auto request = find(path);
    if (request == m_requests.end()) {
        qWarning().noquote() << "Unable to cancel pending request for:" << path;
        return;
    }
    if (!m_bus.send((*request)->cancelReply))
        qWarning().noquote() << "Unable to transmit cancel for:" << path;
    finish(request);
}

std::vector<std::unique_ptr<PendingRequest>>::iterator TunnelKeeper::find(const QString &path)
{
    return std::find_if(m_requests.begin(), m_requests.end(),
                        [&path](const std::unique_ptr<PendingRequest> &request) { return request->path == path; });
}

void TunnelKeeper::finish(std::vector<std::unique_ptr<PendingRequest>>::iterator request)
{
    m_requests.erase(request);
    announceHead();
}

void TunnelKeeper::announceHead()
{
    if (!m_requests.empty())
        emit inputRequested(m_requests.front()->path, m_requests.front()->fields);
}
