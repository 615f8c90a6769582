#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>
#include <string>

namespace WicketTest {

/// A receiver of D-Bus signals that notes what arrived.
class SignalLog : public QObject {
    Q_OBJECT
public:
    QStringList seen;

public Q_SLOTS:
    void onStateChanged(int state) { seen << QStringLiteral("StateChanged %1").arg(state); }
};

/// Collects the library's log lines while it lives.
class MessageLog {
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    /// The lines written at the given level ("warning", "critical", "debug") that contain `text`.
    int count(QtMsgType type, const QString &text) const;

private:
    QtMessageHandler m_previous;
};

/// Sends Devlock's StateChanged from a connection that does not own the daemon's name (gdbus) and
/// returns once this process has received it, so that any receiver it was going to reach has had it.
void emitForgedStateChanged(int state);

} // namespace WicketTest
