#pragma once

#include <QDBusMessage>
#include <QObject>

/// Keeps every D-Bus signal it is connected to.
class SignalCatcher : public QObject {
    Q_OBJECT
public slots:
    void caught(const QDBusMessage &message) { messages.append(message); }

public:
    QList<QDBusMessage> messages;
};
