/*
 * Follows a D-Bus recorder through its signals and drives it with blocking method calls. The state
 * held here changes only when a StateChanged signal or the first GetState reply comes in, not when
 * a call succeeds. start() and stop() check that state before they call, and stop() also waits in
 * a nested event loop for the ready state.
 */
#include "QAScreenRecorder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QEventLoop>

namespace {

const QString Service = QStringLiteral("org.quorlin.screenrecorder");
const QString Path = QStringLiteral("/org/quorlin/screenrecorder");
const QString Interface = QStringLiteral("org.quorlin.screenrecorder");

} // namespace

QAScreenRecorder::QAScreenRecorder(QObject *parent)
    : QObject(parent)
{
    // The signals are subscribed to before the state is asked for, so a change that happens in
    // between is not missed.
    QDBusConnection system = QDBusConnection::systemBus();
    system.connect(QString(), Path, Interface, QStringLiteral("RecordingFinished"), this,
                   SLOT(onRecordingFinished(QString)));
    system.connect(QString(), Path, Interface, QStringLiteral("StateChanged"), this, SLOT(onStateChanged(int)));
    const QDBusMessage reply =
        system.call(QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetState")));
    // Without an answer the state stays 0, neither Ready nor Recording, so start() and stop()
    // refuse until a StateChanged signal arrives.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << Q_FUNC_INFO << system.lastError().message();
        return;
    }
    onStateChanged(reply.arguments().value(0).toInt());
}

void QAScreenRecorder::onStateChanged(int state)
{
    qDebug() << Q_FUNC_INFO << state;
    // Stored before the signal goes out, so that a receiver that asks state() sees the new value.
    m_state = state;
    emit stateChanged(state);
}

void QAScreenRecorder::onRecordingFinished(const QString &filename)
{
    qDebug() << Q_FUNC_INFO << filename;
    m_fileName = filename;
    emit recordingFinished(filename);
}

bool QAScreenRecorder::start()
{
    // True means only that the service accepted the call; the state becomes Recording when its
    // signal is handled.
    if (m_state != Ready) {
        qWarning() << Q_FUNC_INFO << "Recorder is busy:" << m_state;
        return false;
    }
    return call(QStringLiteral("Start"));
}

bool QAScreenRecorder::stop()
{
    if (m_state != Recording) {
        qWarning() << Q_FUNC_INFO << "Wrong state:" << m_state;
        return false;
    }
    // Other events of the bridge are handled while this loop runs, so its objects may change
    // before stop() returns.
    QEventLoop loop;
    const QMetaObject::Connection ready = connect(this, &QAScreenRecorder::stateChanged, &loop, [&loop](int state) {
        if (state == Ready)
            loop.exit(0);
    });
    // A recorder that goes away never reports ready again: without this the bridge would wait forever.
    QDBusServiceWatcher watcher(Service, QDBusConnection::systemBus(), QDBusServiceWatcher::WatchForUnregistration);
    connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, [&loop] {
        qWarning() << "The screen recorder left the bus while stopping";
        loop.exit(1);
    });
    if (!call(QStringLiteral("Stop"))) {
        disconnect(ready);
        return false;
    }
    // Exiting a loop that does not run yet has no effect, so a state that is Ready already must
    // skip exec(). The loop ends with 0 when the recorder is ready and with 1 when it left the
    // bus.
    const bool finished = m_state == Ready || loop.exec() == 0;
    disconnect(ready);
    return finished;
}

bool QAScreenRecorder::setScale(double scale)
{
    return call(QStringLiteral("SetScale"), {scale});
}

bool QAScreenRecorder::call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    message.setArguments(arguments);
    QDBusConnection system = QDBusConnection::systemBus();
    // The call blocks without running the event loop, so signals sent meanwhile are handled only
    // after control returns to a loop.
    if (system.call(message).type() != QDBusMessage::ReplyMessage) {
        qWarning() << Q_FUNC_INFO << method << system.lastError().message();
        return false;
    }
    return true;
}
