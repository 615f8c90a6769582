// The authentication flow and the peer protocol with the identity service's client.
#include "methodpelto_p.h"

#include "peltopaths.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Names the same file that handleChildSocket checks before a connection is tried; the two must
// stay in step.
const QString &socketAddress()
{
    static const QString address =
        QStringLiteral("unix:path=%1/%2").arg(PeltoPaths::SocketDirectory, PeltoPaths::SocketName);
    return address;
}

// Translates the client's one-word answer. A word outside the table becomes AuthFailed, so an
// unknown or empty answer never counts as success.
SettingsPelto::ResultCode codeOf(const QString &word)
{
    static const QHash<QString, SettingsPelto::ResultCode> table{
        {QStringLiteral("success"), SettingsPelto::Success},
        {QStringLiteral("lock"), SettingsPelto::UserLocked},
        {QStringLiteral("remove"), SettingsPelto::TooManyAttempts},
        {QStringLiteral("nousb"), SettingsPelto::NoUsbDevice},
        {QStringLiteral("connerr"), SettingsPelto::ConnectionError},
        {QStringLiteral("failed"), SettingsPelto::AuthFailed},
        {QStringLiteral("firstcererr"), SettingsPelto::BadDefaultCert},
        {QStringLiteral("errauthtype"), SettingsPelto::ErrAuthType},
    };
    return table.value(word, SettingsPelto::AuthFailed);
}

QStringList certificatesOf(const QVariant &value)
{
    // A D-Bus array may still be marshalled inside the variant and then has to be unpacked by
    // qdbus_cast. A reply without arguments gives an invalid variant, which falls through to the
    // empty list.
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    if (value.canConvert<QStringList>())
        return value.toStringList();
    return {};
}

} // namespace

// Drives an attempt through its states: 1 starts the client, 2 connects to it, 3 sends the input.
// Each step that succeeds loops on to the next. It is entered again when the socket appears or the
// client ends, so it must be able to resume from whatever state is stored.
void MethodPeltoPrivate::makeAuth()
{
    for (;;) {
        if (!LibLuks::isDeviceActive()) {
            requestInput(SettingsPelto::EnterPasswordOrPinWithoutConnection, SettingsPelto::Success);
            return;
        }
        // Without a user there is nothing to do, and while the process starts there is nothing to
        // connect to; handleChildSocket calls back once the socket is there.
        if (uid == 0 || child.starting)
            return;
        switch (state) {
        case 1:
            if (!launchChild(uid)) {
                requestInput(SettingsPelto::Connecting, SettingsPelto::CannotStartClient);
                return;
            }
            // Set after launchChild, because the Starting report that arrives during the start
            // puts the state back to 1.
            state = 2;
            continue;
        case 2:
            if (!connectToChild()) {
                requestInput(SettingsPelto::Connecting, SettingsPelto::CannotConnectClient);
                return;
            }
            state = 3;
            continue;
        case 3: {
            if (!pendingParams) {
                requestInput(SettingsPelto::EnterPasswordOrPin, SettingsPelto::Success);
                return;
            }
            // Copied and cleared before use, so that one input is sent at most once and a later
            // pass asks for a new one.
            const QVariantMap params = *pendingParams;
            pendingParams.reset();
            if (params.contains(PeltoKeys::Password))
                checkPassword(params.value(PeltoKeys::Password).toString());
            else if (params.contains(PeltoKeys::Cert) && params.contains(PeltoKeys::Pin))
                validateCert(params.value(PeltoKeys::Cert).toString(), params.value(PeltoKeys::Pin).toString());
            else
                requestInput(SettingsPelto::EnterPasswordOrPin, SettingsPelto::Success);
            return;
        }
        default:
            return;
        }
    }
}

// Prompts the user and reports a result in one map; where both parts have the same key, the
// result's value wins. Any code but Success ends the attempt through finish, while Success only
// asks for input and leaves the attempt open.
void MethodPeltoPrivate::requestInput(InputRequest request, ResultCode code)
{
    QVariantMap map = LibWicketd::inputRequestParams(int(request));
    const QVariantMap result = LibWicketd::resultCodeParams(code);
    for (auto it = result.begin(); it != result.end(); ++it)
        map.insert(it.key(), it.value());
    if (code != SettingsPelto::Success)
        q->finish(false, map);
    else
        q->inputRequested(map);
}

bool MethodPeltoPrivate::connectToChild()
{
    if (!child.launched || !child.socketReady)
        return false;
    if (connection.isConnected())
        return true;
    // Qt returns an existing connection when the name is already in use, so the dead one has to be
    // dropped before a new one can be opened under that name.
    QDBusConnection::disconnectFromPeer(PeltoPaths::ConnectionName);
    connection = QDBusConnection::connectToPeer(socketAddress(), PeltoPaths::ConnectionName);
    if (!connection.isConnected()) {
        qCWarning(lcPelto) << "Cannot connect to the Pelto client socket" << socketAddress()
                           << connection.lastError().message();
        return false;
    }
    clientInterface = std::make_unique<QDBusInterface>(PeltoPaths::ClientService, PeltoPaths::ClientPath,
                                                       PeltoPaths::ClientInterface, connection);
    // Catches up on a certificate request made while the client was unreachable. The flag is
    // cleared first, and the nested connectToChild in getCertList returns early because the
    // connection is now up.
    if (certListRequestPending) {
        certListRequestPending = false;
        getCertList();
    }
    return true;
}

// Returns true only when a socket has just been accepted. It runs for each change in the socket
// directory and once when the client reports Running, so it has to cope with a socket that is
// absent, already known or owned by somebody else.
bool MethodPeltoPrivate::handleChildSocket(const QString &directory)
{
    if (!child.launched)
        return false;
    const QString path = QStringLiteral("%1/%2").arg(directory, PeltoPaths::SocketName);
    struct stat info {};
    // lstat examines the entry itself, so a symbolic link is judged by the owner of the link and
    // not of its target.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        qCDebug(lcPelto) << "handleChildSocket"
                         << "pelto client socket removed";
        // Forgetting the socket lets a new one be accepted when the client creates it again.
        child.socketReady = false;
        return false;
    }
    // Only the client's own socket is trusted with the user's password.
    if (info.st_uid != child.uid) {
        qCDebug(lcPelto) << "handleChildSocket"
                         << "Wrong socket owner" << info.st_uid;
        return false;
    }
    if (child.socketReady)
        return false;
    qCDebug(lcPelto) << "handleChildSocket"
                     << "pelto client socket appeared";
    child.socketReady = true;
    // An attempt is waiting for this socket, so it goes on from the connecting step. With no user
    // set, only the readiness is remembered.
    if (uid != 0) {
        state = 2;
        makeAuth();
    }
    return true;
}

void MethodPeltoPrivate::checkPassword(const QString &password)
{
    startCall(QStringLiteral("checkPassword"), {LibWicketd::userName(uid), password});
}

void MethodPeltoPrivate::validateCert(const QString &certificate, const QString &pin)
{
    // The certificate comes before the user name here, unlike in checkPassword, where the name is
    // first.
    startCall(QStringLiteral("validateCert"), {certificate, LibWicketd::userName(uid), pin});
}

// Sends the request without blocking and ties the answer to the attempt that asked. The watcher is
// a child of this object, so it cannot outlive the object its slot uses.
void MethodPeltoPrivate::startCall(const QString &method, const QVariantList &arguments)
{
    if (!clientInterface) {
        requestInput(SettingsPelto::EnterPasswordOrPin, SettingsPelto::CannotCommunicateClient);
        return;
    }
    auto *watch = new QDBusPendingCallWatcher(clientInterface->asyncCallWithArgumentList(method, arguments), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this,
            [this, method, forUid = uid, tag = generation](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                // The user or the attempt may have changed while the client was working; a late
                // success must not authenticate somebody else.
                if (tag != generation || forUid != uid) {
                    qCWarning(lcPelto) << method << "Dropping the answer of an earlier attempt for" << forUid;
                    return;
                }
                const QDBusPendingReply<QString> reply = *call;
                // An answer that is not a string is an error here too, since QDBusPendingReply
                // checks the signature.
                if (reply.isError()) {
                    qCWarning(lcPelto) << method << "failed:" << reply.error().message();
                    requestInput(SettingsPelto::EnterPasswordOrPin, SettingsPelto::CannotCommunicateClient);
                    return;
                }
                handleResult(reply.value());
            });
}

void MethodPeltoPrivate::handleResult(const QString &word)
{
    const ResultCode code = codeOf(word);
    if (code == SettingsPelto::Success) {
        q->succeed();
        return;
    }
    requestInput(SettingsPelto::EnterPasswordOrPin, code);
}

// Starts fetching the certificates and returns a placeholder list holding "." while the answer is
// on its way. An empty list means that a request is already running or that the client cannot be
// reached; in the second case the request is repeated by connectToChild.
QStringList MethodPeltoPrivate::getCertList()
{
    if (certListRequestRunning) {
        certListRequestPending = false;
        return {};
    }
    if (!connectToChild()) {
        certListRequestPending = true;
        return {};
    }
    certListRequestPending = false;
    auto *watch = new QDBusPendingCallWatcher(clientInterface->asyncCall(QStringLiteral("getCertList")), this);
    certListRequestRunning = true;
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        QStringList certificates;
        if (call->isError())
            qCWarning(lcPelto) << "getCertList"
                               << "failed:" << call->error().message();
        else
            certificates = certificatesOf(call->reply().arguments().value(0));
        // A failed call publishes an empty list. The running flag falls only afterwards, so a
        // getCertList call made from within optionChanged does not start another request.
        q->optionChanged(0, PeltoKeys::Certs, certificates, true);
        certListRequestRunning = false;
    });
    return {QStringLiteral(".")};
}
