/*
 * Captures Qt log messages for tests and opens separate QtDBus connections to a private bus. One
 * message handler serves all captures: the first capture installs it and remembers the previous
 * handler, and the last one to go puts that back. logMutex guards the list of captures and their
 * lines, since messages may come from any thread.
 */
#include "tests/PushTestSupport.h"

#include <QDBusError>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>
#include <stdexcept>

namespace PushTest {

namespace {

QMutex logMutex;
QList<LogCapture *> activeCaptures;
QtMessageHandler previousHandler = nullptr;
int connectionCount = 0;

} // namespace

struct LogCaptureSink {
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "default");
        QString line = category + QStringLiteral(": ") + message;
        if (type >= QtWarningMsg)
            line.prepend(QStringLiteral("warning: "));
        QMutexLocker lock(&logMutex);
        // A line goes to each live capture whose prefix matches, so nested captures can both
        // record it.
        for (LogCapture *capture : activeCaptures)
            if (category.startsWith(capture->m_prefix))
                capture->m_lines.append(line);
        // Passing the message on keeps captured lines in the usual log output too.
        if (previousHandler)
            previousHandler(type, context, message);
    }
};

LogCapture::LogCapture(const QString &categoryPrefix)
    : m_prefix(categoryPrefix)
{
    QMutexLocker lock(&logMutex);
    if (activeCaptures.isEmpty())
        previousHandler = qInstallMessageHandler(LogCaptureSink::capture);
    activeCaptures.append(this);
}

LogCapture::~LogCapture()
{
    // Taking the lock that capture() holds means no other thread can be appending to this capture
    // as it leaves the list.
    QMutexLocker lock(&logMutex);
    activeCaptures.removeOne(this);
    if (activeCaptures.isEmpty())
        qInstallMessageHandler(previousHandler);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    return m_lines;
}

bool LogCapture::contains(const QString &text) const
{
    QMutexLocker lock(&logMutex);
    for (const QString &line : m_lines)
        if (line.contains(text))
            return true;
    return false;
}

// connectToBus() returns the existing connection when a name is already in use, so the counter
// gives each object a name, and thus a connection, of its own.
PrivateBusConnection::PrivateBusConnection(const std::string &address)
    : m_connection(QDBusConnection::connectToBus(QString::fromStdString(address),
                                                 QStringLiteral("push-test-%1").arg(++connectionCount)))
{
    if (!m_connection.isConnected())
        throw std::runtime_error("cannot connect to the private bus at " + address + ": " +
                                 m_connection.lastError().message().toStdString());
}

PrivateBusConnection::~PrivateBusConnection()
{
    QDBusConnection::disconnectFromBus(m_connection.name());
}

} // namespace PushTest
