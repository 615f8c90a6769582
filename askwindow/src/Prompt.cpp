/*
 * Carries one question from its creation to the answers of the calls that wait on it. A call to
 * wait is parked until finish turns the result into a reply for it, or is answered at once if the
 * result is already there. Cancelling or destroying the prompt answers parked calls with an error.
 * The call that created the prompt is answered separately, and at most once. The signals finished
 * and canceled tell the queue to take the prompt out of its lists.
 */
#include "Prompt.h"

#include "PromptAdaptor.h"

#include <CallerProcess.h>
#include <caller/QtCallerLog.h>
#include <QDBusConnection>
#include <QTimer>
#include <atomic>

namespace AskWindow {

namespace {

std::atomic<quint64> nextId{0};

QDBusVariant asVariant(const QVariant &value)
{
    // A value that is already a D-Bus variant, like the one from acceptedReply, passes unchanged;
    // wrapping it again would nest a variant in a variant.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return value.value<QDBusVariant>();
    return QDBusVariant(value);
}

} // namespace

Prompt::Prompt(const QDBusMessage &request, ReplyFunction reply, int keptMs, QObject *parent)
    : QObject(parent)
    , m_id(nextId++)
    , m_request(request)
    , m_owner(request.service())
    , m_reply(std::move(reply))
    , m_keptMs(keptMs)
{
    new PromptAdaptor(this);
    if (!bus().registerObject(path(), this, QDBusConnection::ExportAdaptors))
        qCCritical(askWindowLog) << "Can't register" << path() << "object for the D-Bus service.";
}

Prompt::~Prompt()
{
    QDBusConnection connection = bus();
    for (const QDBusMessage &call : std::as_const(m_waiting))
        connection.send(call.createErrorReply(CanceledError, CanceledByOtherText));
    answerCreation(false);
}

QString Prompt::path() const
{
    return QStringLiteral("/com/vinta/askwindow/queue/prompt%1").arg(m_id);
}

QDBusMessage Prompt::creationReply(bool queued) const
{
    if (m_request.isReplyRequired() == false || !m_request.isDelayedReply())
        return {};
    if (queued)
        return m_request.createReply(QVariant::fromValue(QDBusObjectPath(path())));
    return m_request.createErrorReply(QDBusError::InternalError, QStringLiteral("Internal error occured"));
}

void Prompt::answerCreation(bool queued)
{
    if (m_creationAnswered)
        return;
    // Set even when there is nothing to send, so the destructor cannot follow an object path
    // already sent with an error.
    m_creationAnswered = true;
    const QDBusMessage answer = creationReply(queued);
    if (answer.type() != QDBusMessage::InvalidMessage)
        bus().send(answer);
}

void Prompt::finish(const QVariantMap &result)
{
    m_finished = true;
    m_config = result;
    // Without an owner, because the prompt was made in-process or its owner left the bus, nobody
    // is expected to fetch the result later, so it counts as delivered.
    bool answeredOwner = m_owner.isEmpty();
    QDBusConnection connection = bus();
    while (!m_waiting.isEmpty()) {
        // Each call leaves the list before it is answered, so the destructor does not answer it a
        // second time.
        const QDBusMessage call = m_waiting.takeFirst();
        if (!answeredOwner)
            answeredOwner = call.service() == m_owner;
        connection.send(m_reply(call, result));
    }
    // The owner has not asked yet. The prompt stays for m_keptMs so that a wait arriving late
    // still gets the stored result.
    if (!answeredOwner)
        QTimer::singleShot(m_keptMs, this, &QObject::deleteLater);
    emit finished(answeredOwner);
}

void Prompt::handleServiceUnregistered(const QString &service)
{
    if (!m_owner.isEmpty() && m_owner == service)
        m_owner.clear();
}

bool Prompt::isCallerAllowed(Common::OwnText refusal)
{
    if (!m_owner.isEmpty() && message().service() == m_owner)
        return true;
    const CallerProcess caller = CallerProcess::of(*this);
    if (caller.user == QLatin1String("root"))
        return true;
    Caller::logAboutCaller(askWindowLog(), QtWarningMsg, caller.uid, refusal);
    sendErrorReply(QDBusError::AccessDenied,
                   QStringLiteral("PID %1 is not prompt's owner or a process owned by root").arg(caller.pid));
    return false;
}

void Prompt::cancel()
{
    if (!isCallerAllowed("Ignoring message from unprivileged source to cancel a prompt."))
        return;
    const bool byOwner = !m_owner.isEmpty() && message().service() == m_owner;
    QDBusConnection connection = bus();
    while (!m_waiting.isEmpty())
        connection.send(
            m_waiting.takeFirst().createErrorReply(CanceledError, byOwner ? CanceledByOwnerText : CanceledByOtherText));
    emit canceled();
}

QDBusVariant Prompt::wait()
{
    if (!isCallerAllowed("Ignoring message from unprivileged source to wait reply from prompt."))
        return {};
    if (!m_finished) {
        setDelayedReply(true);
        m_waiting.append(message());
        return {};
    }
    const QDBusMessage answer = m_reply(message(), m_config);
    // The owner has now fetched its result, so the prompt can go before its timer fires. Deletion
    // is deferred because this method is still running on the object; a wait from root leaves the
    // prompt in place.
    if (!m_owner.isEmpty() && message().service() == m_owner)
        deleteLater();
    // The reply function yields a whole message, but this slot returns a value, so an error is
    // sent separately and otherwise the first argument is returned.
    if (answer.type() == QDBusMessage::ErrorMessage) {
        sendErrorReply(answer.errorName(), answer.errorMessage());
        return {};
    }
    return asVariant(answer.arguments().value(0));
}

} // namespace AskWindow
