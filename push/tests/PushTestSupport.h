#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <chrono>
#include <string>

namespace PushTest {

/// Runs the Qt event loop until the predicate holds; false when the time runs out first.
template <typename Predicate>
bool waitForEvents(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// Collects the log lines of the categories starting with a prefix while it lives, each as
/// "<category>: <message>" ("warning: <category>: <message>" for warnings and worse). Captures may
/// nest; each sees the lines logged during its own life.
class LogCapture {
public:
    explicit LogCapture(const QString &categoryPrefix = QStringLiteral("push."));
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    ~LogCapture();

    QStringList lines() const;
    bool contains(const QString &text) const;

private:
    friend struct LogCaptureSink;
    const QString m_prefix;
    QStringList m_lines;
};

/// A QtDBus connection of its own to a private bus, closed when it goes.
class PrivateBusConnection {
public:
    explicit PrivateBusConnection(const std::string &address);
    PrivateBusConnection(const PrivateBusConnection &) = delete;
    PrivateBusConnection &operator=(const PrivateBusConnection &) = delete;
    ~PrivateBusConnection();

    QDBusConnection connection() const { return m_connection; }

private:
    QDBusConnection m_connection;
};

} // namespace PushTest

#include <QCoreApplication>
#include <QElapsedTimer>

template <typename Predicate>
bool PushTest::waitForEvents(Predicate predicate, std::chrono::milliseconds timeout)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!predicate()) {
        if (elapsed.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}
