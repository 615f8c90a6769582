/*
 * Exports the prompt service on the session bus and sits between its callers, the front end and
 * the queue. A caller's request becomes a prompt whose id goes out in a create signal; the front
 * end hands that id back through queue or discard. The queue's signals then become showPromptUi
 * and hidePromptUi, and the user's answer returns through finish to the prompt on screen. Terms
 * still to be answered are kept in a configuration key so that showPendingPrompts can raise them
 * again. When the queue runs empty, a timer ends the process.
 */
#include "AskWindowManager.h"

#include "AskWindowAdaptor.h"
#include "PermissionPrompt.h"
#include "Prompt.h"

#include <CallerProcess.h>
#include <caller/QtCallerLog.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QEventLoopLocker>
#include <QTimer>

using AskWindow::Prompt;

namespace {

const QString ServiceName = QStringLiteral("com.vinta.askwindow");
const QString ObjectPath = QStringLiteral("/com/vinta/askwindow");
const QString PendingKey = QStringLiteral("/desktop/glimmark-vinta-home/askwindow/pending");

quint64 promptId(const QVariant &id)
{
    if (id.userType() == QMetaType::ULongLong)
        return id.toULongLong();
    bool ok = false;
    const quint64 value = id.toULongLong(&ok);
    return ok ? value : 0;
}

} // namespace

AskWindowManager::AskWindowManager(QObject *parent)
    : AskWindowManager(30000, 5000, parent)
{
}

AskWindowManager::AskWindowManager(int idleQuitMs, int keptPromptMs, QObject *parent)
    : QObject(parent)
    , m_pending(PendingKey)
    , m_queue(keptPromptMs)
    , m_idleQuitMs(idleQuitMs)
{
    new AskWindowAdaptor(this);
    QDBusConnection bus = AskWindow::bus();
    if (!bus.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors))
        qFatal("Can't register /com/vinta/askwindow object for the D-Bus service.");
    // The object is registered before the name, so a client that reacts to the name appearing
    // already finds something to call.
    if (!bus.registerService(ServiceName))
        qFatal("Can't register com.vinta.askwindow service on the session bus");
    qRegisterMetaType<PermissionClassMap>("PermissionClassMap");
    qDBusRegisterMetaType<PermissionClassMap>();

    connect(&m_queue, &AskWindow::Queue::done, this, [this] {
        emit hidePromptUi();
        scheduleQuitIfEmpty();
    });
    // A new prompt has become the first in line; its configuration, set when it was queued, is
    // what the front end shows.
    connect(&m_queue, &AskWindow::Queue::ready, this, [this] {
        if (Prompt *head = m_queue.current())
            emit showPromptUi(head->config());
        else
            qCCritical(askWindowLog) << "No current prompt, although queue was ready";
    });
    // This signal comes while prompts are still queued or held, so unlike done it only hides the
    // window and starts no countdown to quitting.
    connect(&m_queue, &AskWindow::Queue::close, this, &AskWindowManager::hidePromptUi);
    scheduleQuitIfEmpty();
}

AskWindowManager::~AskWindowManager()
{
    QDBusConnection bus = AskWindow::bus();
    bus.unregisterService(ServiceName);
    bus.unregisterObject(ObjectPath);
}

bool AskWindowManager::isCallerPrivileged(Common::OwnText refusal)
{
    // Calls from inside the process carry no D-Bus context, so there is no caller to look up and
    // they pass.
    if (!calledFromDBus())
        return true;
    const CallerProcess caller = CallerProcess::of(*this);
    if (caller.group == QLatin1String("privileged") || caller.user == QLatin1String("root"))
        return true;
    Caller::logAboutCaller(askWindowLog(), QtWarningMsg, caller.uid, refusal);
    // Sending the error also marks the call as answered, so whatever the refused method returns
    // afterwards is not sent as a second reply.
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("PID %1 is not in privileged group").arg(caller.pid));
    return false;
}

void AskWindowManager::scheduleQuitIfEmpty()
{
    if (!m_queue.isEmpty())
        return;
    qCDebug(askWindowLog) << "Queue empty, scheduling quit in" << m_idleQuitMs << "ms";
    QTimer::singleShot(m_idleQuitMs, Qt::CoarseTimer, this, [this] {
        // A prompt may have arrived during the wait, so emptiness is checked again. If one did,
        // the queue's done signal starts a new countdown once it is gone.
        if (!m_queue.isEmpty())
            return;
        qCDebug(askWindowLog) << "Queue empty, quitting...";
        // The name is given up before the event loop ends, so that calls addressed to it from now
        // on are not routed to a process about to exit.
        if (!AskWindow::bus().unregisterService(ServiceName))
            qCWarning(askWindowLog) << "Failed to unregister service";
        QCoreApplication::quit();
    });
}

// Returns the id as a quint64 in a QVariant, the form the create signals carry. The new prompt
// stays held by the queue until the front end passes that id to queue or discard, so a create
// signal must follow.
QVariant AskWindowManager::makePrompt(AskWindow::ReplyFunction reply)
{
    // Called in-process the prompt has no request and no owner.
    const QDBusMessage request = calledFromDBus() ? message() : QDBusMessage();
    return QVariant::fromValue<quint64>(m_queue.createPrompt(request, std::move(reply))->id());
}

void AskWindowManager::queue(const QVariant &id, const QVariantMap &promptConfig)
{
    m_queue.queue(promptId(id), promptConfig);
}

void AskWindowManager::discard(const QVariant &id)
{
    m_queue.discard(promptId(id));
}

void AskWindowManager::finish(const QVariantMap &promptConfig)
{
    Prompt *head = m_queue.current();
    if (!head) {
        qCCritical(askWindowLog) << "No prompt active in queue! Can not accept!";
        return;
    }
    // The prompt answers its waiting calls and emits finished, on which the queue removes it and
    // announces the next one, so the current prompt may have changed when this returns.
    head->finish(promptConfig);
}

void AskWindowManager::clearPromptsQueue()
{
    if (!isCallerPrivileged())
        return;
    m_queue.clear();
}

void AskWindowManager::showTermsPrompt(const QVariantMap &promptConfig)
{
    if (!isCallerPrivileged())
        return;
    // The call is not marked as delayed, so the caller is answered as soon as this method returns
    // and the prompt has no creation call left to answer.
    emit createTermsPrompt(makePrompt(AskWindow::acceptedReply), promptConfig);
}

void AskWindowManager::showStorageDevicePrompt(const QVariantMap &device)
{
    if (!isCallerPrivileged("Ignoring message from unprivileged source to show device added prompt."))
        return;
    emit createStorageDevicePrompt(makePrompt(AskWindow::acceptedReply), device);
}

void AskWindowManager::showInfoWindow(const QString &title, const QString &subtitle, const QString &body)
{
    if (!isCallerPrivileged("Ignoring message from unprivileged source to show info window."))
        return;
    const QVariantMap info{
        {QStringLiteral("title"), title}, {QStringLiteral("subtitle"), subtitle}, {QStringLiteral("body"), body}};
    emit createInfoWindow(makePrompt(AskWindow::acceptedReply), info);
}

void AskWindowManager::showPendingPrompts()
{
    if (!isCallerPrivileged())
        return;
    const QVariantList pending = registeredTerms();
    if (pending.isEmpty()) {
        // No prompt is made here, so no later done signal would start the countdown; it has to be
        // started directly.
        scheduleQuitIfEmpty();
        return;
    }
    // The loop runs over a copy of the stored list, so the front end may register or unregister
    // terms while handling the signal without disturbing it.
    for (const QVariant &entry : pending)
        emit createTermsPrompt(makePrompt(AskWindow::acceptedReply), entry.toMap());
}

QDBusObjectPath AskWindowManager::newPermissionPrompt(const QString &desktopFile, const PermissionClassMap &permissions)
{
    if (!isCallerPrivileged("Ignoring message from unprivileged source to permission prompt."))
        return {};
    const QEventLoopLocker hold;
    const PermissionPrompt request(desktopFile, permissions);
    // The prompt finds this mark on its stored request and sends the reply itself: its object path
    // once the front end queues it, or an error if it is discarded. The empty path returned below
    // is therefore not what the caller receives.
    if (calledFromDBus())
        setDelayedReply(true);
    // Copied into the reply function, because the local request object is gone by the time the
    // user answers.
    const QStringList required = request.required();
    const QVariant id = makePrompt([required](const QDBusMessage &call, const QVariantMap &result) {
        return PermissionPrompt::reply(call, result, required);
    });
    emit createPermissionPrompt(id, request.configuration());
    return {};
}

QString AskWindowManager::termsId(const QVariantMap &promptConfig) const
{
    return promptConfig.value(QStringLiteral("name")).toString();
}

QVariantList AskWindowManager::registeredTerms() const
{
    const QVariant value = m_pending.value();
    // A key that is unset or holds something other than a list reads as no terms.
    return value.type() == QVariant::List ? value.toList() : QVariantList();
}

bool AskWindowManager::registerTerms(const QVariantMap &promptConfig)
{
    const QString id = termsId(promptConfig);
    if (id.isEmpty()) {
        qCWarning(askWindowLog) << "Cannot register terms, no term ID in config" << promptConfig;
        return false;
    }
    QVariantList pending = registeredTerms();
    for (const QVariant &entry : std::as_const(pending)) {
        if (termsId(entry.toMap()) == id) {
            qCWarning(askWindowLog) << "Terms are already registered" << id;
            // A repeat counts as success but leaves the stored entry alone: registering the same
            // name again with other contents keeps the first contents.
            return true;
        }
    }
    pending.append(promptConfig);
    m_pending.set(pending);
    m_pending.sync();
    return true;
}

bool AskWindowManager::unregisterTerms(const QVariantMap &promptConfig)
{
    const QString id = termsId(promptConfig);
    if (id.isEmpty()) {
        qCWarning(askWindowLog) << "Cannot unregister terms, no term ID in config" << promptConfig;
        return false;
    }
    QVariantList pending = registeredTerms();
    auto found = std::find_if(pending.begin(), pending.end(),
                              [&](const QVariant &entry) { return termsId(entry.toMap()) == id; });
    if (found == pending.end()) {
        qCWarning(askWindowLog) << id << "not found in registered terms";
        return false;
    }
    pending.erase(found);
    // Removing the last entry clears the key instead of storing an empty list; registeredTerms
    // reads both as empty.
    if (pending.isEmpty())
        m_pending.unset();
    else
        m_pending.set(pending);
    m_pending.sync();
    return true;
}
