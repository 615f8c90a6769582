#pragma once

#include "AskWindow.h"

#include <QDBusServiceWatcher>
#include <QHash>
#include <QList>
#include <QObject>

namespace AskWindow {

class Prompt;

/// The prompts of the service: made but not yet queued, queued in order (the first is on screen),
/// and finished ones kept a while for their owner.
class Queue : public QObject {
    Q_OBJECT

public:
    explicit Queue(int keptPromptMs = 5000);
    ~Queue() override;

    Prompt *createPrompt(const QDBusMessage &request, ReplyFunction reply);
    void queue(quint64 id, const QVariantMap &config);
    void discard(quint64 id);
    /// Drops every prompt; the current one is finished as declined.
    void clear();
    bool isEmpty() const { return m_prompts.isEmpty() && m_held.isEmpty(); }
    Prompt *current() const { return m_prompts.isEmpty() ? nullptr : m_prompts.first(); }

signals:
    void done();
    void ready();
    void close();

private:
    /// Takes the prompt out; true when it was the current one.
    bool remove(Prompt *prompt);
    void promptFinished(Prompt *prompt, bool destroy);
    void promptCanceled(Prompt *prompt);

    QList<Prompt *> m_prompts;
    QHash<quint64, Prompt *> m_held;
    QDBusServiceWatcher m_watcher;
    int m_keptPromptMs;
};

} // namespace AskWindow
