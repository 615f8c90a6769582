/*
 * Owns the prompts as child objects and tracks them in two places: the held ones, which are not
 * yet queued or are kept after finishing, and an ordered list whose first prompt is on screen.
 * Queueing moves a prompt from the first to the second. When prompts finish or are canceled,
 * signals tell the manager whether to show the next one, hide the window or consider the service
 * idle.
 */
#include "Queue.h"

#include "Prompt.h"
#include "QueueAdaptor.h"

#include <QDBusConnection>

namespace AskWindow {

Queue::Queue(int keptPromptMs)
    : m_keptPromptMs(keptPromptMs)
{
    new QueueAdaptor(this);
    if (!bus().registerObject(QStringLiteral("/com/vinta/askwindow/queue"), this, QDBusConnection::ExportAdaptors))
        qFatal("Can't register /com/vinta/askwindow/queue object for the D-Bus service.");
    m_watcher.setConnection(bus());
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
}

Queue::~Queue()
{
    // The prompts go before the lists their reactions would touch.
    m_prompts.clear();
    m_held.clear();
    for (Prompt *prompt : findChildren<Prompt *>(QString(), Qt::FindDirectChildrenOnly)) {
        // A kept prompt reports its destruction to this object; cutting the connection first stops
        // that handler from running while the queue is being torn down.
        disconnect(prompt, nullptr, this, nullptr);
        delete prompt;
    }
}

Prompt *Queue::createPrompt(const QDBusMessage &request, ReplyFunction reply)
{
    auto *prompt = new Prompt(request, std::move(reply), m_keptPromptMs, this);
    connect(prompt, &Prompt::finished, this, [this, prompt](bool destroy) { promptFinished(prompt, destroy); });
    connect(prompt, &Prompt::canceled, this, [this, prompt] { promptCanceled(prompt); });
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, prompt, &Prompt::handleServiceUnregistered);
    m_held.insert(prompt->id(), prompt);
    // Only prompts requested over D-Bus have a sender to watch; its departure clears the prompt's
    // owner.
    if (!request.service().isEmpty())
        m_watcher.addWatchedService(request.service());
    return prompt;
}

void Queue::queue(quint64 id, const QVariantMap &config)
{
    Prompt *prompt = m_held.take(id);
    if (!prompt) {
        qCWarning(askWindowLog) << "Unknown id" << id << "No such Prompt to queue";
        return;
    }
    // Only a prompt entering an empty list is announced. If 4 and then 5 are queued, ready is
    // emitted for 4, and again for 5 once 4 has gone.
    const bool hadHead = !m_prompts.isEmpty();
    prompt->setConfig(config);
    m_prompts.append(prompt);
    prompt->answerCreation(true);
    if (!hadHead)
        emit ready();
}

void Queue::discard(quint64 id)
{
    Prompt *prompt = m_held.take(id);
    if (!prompt) {
        qCWarning(askWindowLog) << "Unknown id" << id << "No such Prompt to discard";
        return;
    }
    prompt->answerCreation(false);
    prompt->deleteLater();
    if (isEmpty())
        emit done();
}

void Queue::clear()
{
    // Calls still waiting on these prompts are answered by the destructor when the deferred
    // deletion runs.
    for (Prompt *prompt : std::as_const(m_held))
        prompt->deleteLater();
    m_held.clear();
    if (m_prompts.isEmpty())
        return;
    // The head leaves the list and the rest are dropped before it is finished, so promptFinished
    // finds no next prompt to announce.
    Prompt *head = m_prompts.takeFirst();
    for (Prompt *prompt : std::as_const(m_prompts))
        prompt->deleteLater();
    m_prompts.clear();
    QVariantMap result = head->config();
    result.insert(QStringLiteral("accepted"), false);
    head->finish(result);
}

bool Queue::remove(Prompt *prompt)
{
    // A held prompt is not on screen, so removing it never calls for a new head.
    if (m_held.remove(prompt->id()) > 0)
        return false;
    const int index = m_prompts.indexOf(prompt);
    if (index < 0)
        return false;
    m_prompts.removeAt(index);
    return index == 0;
}

void Queue::promptFinished(Prompt *prompt, bool destroy)
{
    const bool wasHead = remove(prompt);
    if (!destroy) {
        const quint64 id = prompt->id();
        m_held.insert(id, prompt);
        // The id is captured because by the time destroyed is emitted the Prompt part of the
        // object no longer exists. The last kept prompt to go makes the queue empty, which must be
        // announced here.
        connect(prompt, &QObject::destroyed, this, [this, id] {
            m_held.remove(id);
            if (isEmpty())
                emit done();
        });
    }
    if (m_prompts.isEmpty()) {
        if (m_held.isEmpty())
            emit done();
    } else if (wasHead) {
        emit ready();
    }
    // Deletion is deferred because the prompt is still inside finish, emitting the signal that led
    // here.
    if (destroy)
        prompt->deleteLater();
}

void Queue::promptCanceled(Prompt *prompt)
{
    const bool wasHead = remove(prompt);
    if (m_prompts.isEmpty()) {
        if (m_held.isEmpty())
            emit done();
        else
            emit close();
    } else if (wasHead) {
        emit ready();
    } else {
        emit close();
    }
    prompt->deleteLater();
}

} // namespace AskWindow
