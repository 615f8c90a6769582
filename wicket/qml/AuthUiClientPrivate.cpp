/*
 * Runs the dialog's side of the exchange with the authentication daemon. A user id leads to an
 * exported D-Bus object and a delayed registration; steps then arrive at NextMethod, which turns
 * them into plain maps, hands them to the two parts and updates the flags. The parts call back
 * here for page components and info objects, both cached by file path. Answers leave as
 * asynchronous calls on the current connection. A watcher on the system bus replaces that
 * connection and registers again when the daemon gets a new owner, and shows the unavailable state
 * when it has none.
 */
#include "AuthUiClientPrivate.h"

#include "AuthUiClient.h"
#include "AuthUiPart.h"
#include "AuthUiPartPrivate.h"
#include "authuiclientprivateadaptor.h"

#include <wicket-client/auth-connection.h>
#include <wicketd/options>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDebug>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

const QString ConnectionName = QStringLiteral("wicketd_p2p_ui_client");
// The daemon answers a registration only once the dialog's object is in place on its side.
constexpr int RegistrationDelayMs = 100;
constexpr int NoEngineExitStatus = 22;

// Steps come as D-Bus maps (or, in-process, as variant maps); what they nest is made plain too, so
// that the pages read it as QML values.
QVariant plain(const QVariant &value)
{
    // A value that is not a D-Bus argument passes unchanged, which ends the recursion: a map
    // holding a list of maps is unpacked level by level until such values remain.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() == QDBusArgument::MapType) {
        QVariantMap map = qdbus_cast<QVariantMap>(argument);
        for (auto item = map.begin(); item != map.end(); ++item)
            item.value() = plain(item.value());
        return map;
    }
    if (argument.currentType() == QDBusArgument::ArrayType) {
        QVariantList items;
        for (const QVariant &item : qdbus_cast<QVariantList>(argument))
            items << plain(item);
        return items;
    }
    return value;
}

// A step that is not a map gives an empty one, so the lookups in NextMethod fall back to their
// defaults.
QVariantMap stepMap(const QVariant &value)
{
    return plain(value).toMap();
}

QString loginName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // For a uid without an entry getpwuid_r returns 0 and leaves the result null, so both are
    // tested.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    // pw_name points into buffer, so the name must be copied before buffer is destroyed.
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

// This object is a child of the dialog, and both parts are children of this object, so they are
// deleted along with it. The adaptor is created here because registerForUid exports this object by
// its adaptors.
AuthUiClientPrivate::AuthUiClientPrivate(AuthUiClient *client)
    : QObject(client)
    , q(client)
    , m_adaptor(new AuthUiClientPrivateAdaptor(this))
    , m_connection(new WicketdConnection(this, ConnectionName))
    , m_watcher(Wicketd::ServiceName, QDBusConnection::systemBus(), QDBusServiceWatcher::WatchForOwnerChange)
{
    prePart = new AuthUiPart(this, false, this);
    mainPart = new AuthUiPart(this, true, this);
    // Ownership is watched on the system bus, apart from m_connection, so news of the daemon does
    // not depend on the connection that is lost with it.
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { handleOwnerChanged(newOwner); });
}

AuthUiClientPrivate::~AuthUiClientPrivate() = default;

// The folder follows "wicket" directly, so an empty subdirectory and "Messages" give
// ru/zyl/wicketclient/Messages.qml, while subdirectory "pin" and "Page" give
// ru/zyl/wicket/pin/Page.qml, both below the QML import directory.
QString AuthUiClientPrivate::pagePath(const QString &subdirectory, const QString &name)
{
    return QStringLiteral("%1/%2%3/%4.qml")
        .arg(QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath), QStringLiteral("ru/zyl/wicket"),
             subdirectory.isEmpty() ? QStringLiteral("client") : QLatin1Char('/') + subdirectory, name);
}

QQmlComponent *AuthUiClientPrivate::loadFactorPageComponent(QQmlEngine *engine, const QString &subdirectory,
                                                            const QString &name)
{
    const QString path = pagePath(subdirectory, name);
    if (QQmlComponent *cached = m_components.value(path))
        return cached;
    // Nothing is cached for a missing page, so that one installed later is found by the next step.
    if (!QFileInfo::exists(path))
        return nullptr;
    auto *component = new QQmlComponent(engine, QUrl::fromLocalFile(path), this);
    m_components.insert(path, component);
    return component;
}

QObject *AuthUiClientPrivate::loadPageInfo(QQmlEngine *engine, const QString &subdirectory, const QString &name)
{
    const QString path = pagePath(subdirectory, name);
    // A cached object also updates lastInfoSubdirectory, because NextMethod compares that folder
    // with the step's method after every single-map step.
    if (QObject *cached = m_infos.value(path)) {
        lastInfoSubdirectory = subdirectory;
        return cached;
    }
    if (!QFileInfo::exists(path)) {
        qWarning() << "loadPageInfo" << path << "not found";
        return nullptr;
    }
    QQmlComponent component(engine, QUrl::fromLocalFile(path));
    QObject *info = component.create();
    if (!info) {
        qWarning() << "loadPageInfo" << path << "cannot be created:" << component.errorString();
        return nullptr;
    }
    // The local component goes away on return, but the object it made lives on; the parent keeps
    // it until this object is deleted.
    info->setParent(this);
    m_infos.insert(path, info);
    lastInfoSubdirectory = subdirectory;
    return info;
}

QQmlEngine *AuthUiClientPrivate::getQmlEngine() const
{
    // The context is looked up for q, as that is the object QML creates; this private object has
    // no context of its own.
    if (QQmlContext *context = QQmlEngine::contextForObject(q)) {
        if (QQmlEngine *engine = context->engine())
            return engine;
    }
    qCritical() << "getQmlEngine"
                << "cannot get engine";
    std::exit(NoEngineExitStatus);
}

void AuthUiClientPrivate::setUid(uint value)
{
    if (value == uid)
        return;
    uid = value;
    if (uid != 0) {
        // The login is set before uidChanged, so a handler of that signal already reads the name
        // that belongs to the new uid.
        const QString login = loginName(uid);
        if (!login.isEmpty())
            setUserLogin(login);
    }
    Q_EMIT q->uidChanged();
    // Info objects made for earlier steps are kept, so they must be told of the new user here;
    // AuthUiPartPrivate::update sets the uid on those it shows later.
    for (QObject *info : qAsConst(m_infos))
        info->setProperty("uid", uid);
    registerForUid();
}

// Runs both when the uid changes and when the daemon comes back. Any check in progress is dropped
// first, even for uid 0, which then ends here.
void AuthUiClientPrivate::registerForUid()
{
    setCheckInProgress(false);
    if (uid == 0)
        return;
    setPid(uint(QCoreApplication::applicationPid()));
    const QString path = Wicketd::UiClientPath.arg(pid);
    // A second export at the same path of the same connection fails, and the first one stands.
    m_connection->peer.registerObject(path, this, QDBusConnection::ExportAdaptors);
    // The uid is captured by value, so a change during the delay does not alter this call; that
    // change starts a timer of its own. m_connection is read when the timer fires, so a connection
    // replaced meanwhile is the one used.
    const uint registeredUid = uid;
    QTimer::singleShot(RegistrationDelayMs, this, [this, path, registeredUid] {
        const QDBusReply<bool> reply = m_connection->authInterface.call(Wicketd::SetRegistered, path, registeredUid);
        if (!reply.isValid())
            qWarning() << "operator()"
                       << "failed:" << reply.error().message();
        else if (!reply.value())
            qWarning() << "operator()"
                       << "failed:"
                       << "the daemon refused the registration of" << path;
    });
}

// Every step ends a running check. The first map always feeds the pre part; the main part gets the
// same map if it is alone, otherwise the second.
void AuthUiClientPrivate::NextMethod(const QVariantList &params)
{
    if (params.isEmpty()) {
        qDebug() << "handleNextMethod"
                 << "empty params, clear ui";
        // The parts and the other flags stay as they are, since there is no new step to show.
        Q_EMIT q->luksDeviceReady();
        setCheckInProgress(false);
        return;
    }
    setCheckInProgress(false);
    const QVariantMap first = stepMap(params.at(0));
    // A step without the cancel flag reads as false and so turns emergency on.
    setEmergency(!first.value(Wicketd::CancelEnabled).toBool());
    prePart->d->update(first.value(Wicketd::PrePage).toString(), first);
    if (params.size() == 1) {
        setShowMainPage(first.value(Wicketd::ShowMainPage).toBool());
        mainPart->d->update(first.value(Wicketd::AuthPage).toString(), first);
        // The folders differ when the method's own info page could not be loaded: for method "pin"
        // the main part then falls back to the built-in page, whose folder is empty, and "" is not
        // "pin".
        if (lastInfoSubdirectory != first.value(Wicketd::FactorName).toString())
            Q_EMIT q->nextMethod();
    } else {
        const QVariantMap second = stepMap(params.at(1));
        // Either map can ask for the main page: false in the first and true in the second show it.
        setShowMainPage(first.value(Wicketd::ShowMainPage).toBool() || second.value(Wicketd::ShowMainPage).toBool());
        mainPart->d->update(second.value(Wicketd::AuthPage).toString(), second);
    }
    // This comes last because buttonText asks the main part's info object, which the update above
    // has just chosen.
    setTextForButton(buttonText(first));
}

// Picks the label in three steps: a step that cannot be cancelled gives the emergency text, one
// without a label value gives the cancel text, and otherwise the method's info object turns the
// value into text.
QString AuthUiClientPrivate::buttonText(const QVariantMap &step) const
{
    if (!step.value(Wicketd::CancelEnabled).toBool())
        return qtTrId("emergency-call-button");
    if (!step.contains(Wicketd::TextForButton))
        return qtTrId("cancel-button");
    QObject *info = mainPart->d->info;
    QVariant text;
    // QML functions take and return QVariant, hence the argument types. Without an info object, or
    // if the call fails, the label is empty.
    if (!info || !QMetaObject::invokeMethod(info, "textForButton", Q_RETURN_ARG(QVariant, text),
                                            Q_ARG(QVariant, step.value(Wicketd::TextForButton))))
        return {};
    return text.toString();
}

void AuthUiClientPrivate::handleOwnerChanged(const QString &newOwner)
{
    qDebug() << "wicketd reset" << newOwner;
    if (!newOwner.isEmpty()) {
        // The old connection is deleted before the new one is made, as both use the same
        // connection name. The exported object belonged to the old peer, so registerForUid must
        // export it again.
        delete m_connection;
        m_connection = new WicketdConnection(this, ConnectionName);
        registerForUid();
        return;
    }
    prePart->d->clearAll();
    // An empty map names no page, so the main part falls back to its failure page. The update also
    // sets state and result code to 0, so the two calls below must follow it.
    mainPart->d->update(QString(), {});
    mainPart->d->updateResultCode(AuthUiClient::AuthServiceUnavailable);
    mainPart->d->updateState(1);
    setEmergency(true);
    setShowMainPage(false);
}

bool AuthUiClientPrivate::connected() const
{
    return m_connection && m_connection->peer.isConnected();
}

// Sends without waiting for the reply. The watcher deletes itself once finished; a failure is only
// logged under the method's name, and the caller is not told.
void AuthUiClientPrivate::callAsync(const QString &method, const QVariantList &arguments)
{
    auto *watcher =
        new QDBusPendingCallWatcher(m_connection->authInterface.asyncCallWithArgumentList(method, arguments), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [method](QDBusPendingCallWatcher *call) {
        if (call->isError())
            qWarning() << method << "failed:" << call->error().message();
        call->deleteLater();
    });
}

void AuthUiClientPrivate::setResponse(const QVariantMap &response, bool mainPage)
{
    if (!connected()) {
        qWarning() << "setResponseInternal"
                   << "no active connection";
        return;
    }
    // Stays set after the call is sent; the next step, a cancel or a new registration clears it.
    setCheckInProgress(true);
    QVariantList answers;
    // An empty response sends an empty list. A main page answer R goes as [{}, R] if the parts
    // show different info objects, and as [R] if they share one.
    if (!response.isEmpty()) {
        // The daemon reads the answers in the parts' order: the pre part's comes first.
        if (mainPage && prePart->d->info != mainPart->d->info)
            answers << QVariantMap();
        answers << response;
    }
    // Wrapped in one variant, the list travels as a single argument rather than one argument per
    // answer.
    callAsync(Wicketd::SetResponse, {QVariant::fromValue(answers)});
}

void AuthUiClientPrivate::cancel()
{
    if (connected())
        callAsync(Wicketd::Cancel);
    // Cleared even without a connection, so that the dialog does not stay busy.
    setCheckInProgress(false);
}

void AuthUiClientPrivate::mainPageAbandoned()
{
    if (!connected()) {
        qWarning() << "mainPageAbandoned"
                   << "no active connection";
        return;
    }
    callAsync(Wicketd::MainPageAbandoned);
}

// Like the setters below, it ignores an equal value and stores a new one before emitting, so
// handlers read the new value and bindings are not run for nothing.
void AuthUiClientPrivate::setPid(uint value)
{
    if (value == pid)
        return;
    pid = value;
    Q_EMIT q->pidChanged();
}

void AuthUiClientPrivate::setUserLogin(const QString &login)
{
    if (login == userLogin)
        return;
    userLogin = login;
    Q_EMIT q->userLoginChanged();
}

void AuthUiClientPrivate::setEmergency(bool value)
{
    if (value == emergency)
        return;
    emergency = value;
    Q_EMIT q->emergencyChanged();
}

void AuthUiClientPrivate::setShowMainPage(bool show)
{
    if (show == showMainPage)
        return;
    showMainPage = show;
    Q_EMIT q->showMainPageChanged();
}

void AuthUiClientPrivate::setCheckInProgress(bool inProgress)
{
    if (inProgress == checkInProgress)
        return;
    checkInProgress = inProgress;
    Q_EMIT q->checkInProgressChanged();
}

void AuthUiClientPrivate::setTextForButton(const QString &text)
{
    if (text == textForButton)
        return;
    textForButton = text;
    Q_EMIT q->textForButtonChanged();
}
