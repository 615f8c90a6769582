#pragma once

#include "AskWindow.h"

#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <common/CallerLog.h>

namespace AskWindow {

/// One request to the user, with its own bus object on which callers wait for the answer or cancel.
class Prompt : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    /// The owner is the request's sender; a finished prompt nobody of its owner waited for is kept
    /// for `keptMs` before it goes.
    Prompt(const QDBusMessage &request, ReplyFunction reply, int keptMs, QObject *parent);
    /// Calls still waiting get "canceled", and a delayed creation call that was never answered the
    /// internal error: their callers would otherwise wait for their own time-out.
    ~Prompt() override;

    quint64 id() const { return m_id; }
    QString path() const;
    QVariantMap config() const { return m_config; }
    void setConfig(const QVariantMap &config) { m_config = config; }
    /// Answers the waiting calls with the result; emits finished.
    void finish(const QVariantMap &result);
    /// The answer to a delayed creation call: the object path when queued, else the internal error;
    /// an invalid message for requests that were answered at once.
    QDBusMessage creationReply(bool queued) const;
    /// Sends the creation reply once.
    void answerCreation(bool queued);

signals:
    void finished(bool destroy);
    void canceled();

public slots:
    void handleServiceUnregistered(const QString &service);
    void cancel();
    QDBusVariant wait();

private:
    /// Whether the caller is the prompt's owner or root; another is answered AccessDenied and the
    /// refusal line is written as one of its few a minute.
    bool isCallerAllowed(Common::OwnText refusal);

    quint64 m_id;
    bool m_finished = false;
    QDBusMessage m_request;
    QString m_owner;
    QVariantMap m_config;
    ReplyFunction m_reply;
    QList<QDBusMessage> m_waiting;
    int m_keptMs;
    bool m_creationAnswered = false;
};

} // namespace AskWindow
