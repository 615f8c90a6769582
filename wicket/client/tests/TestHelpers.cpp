/*
 * Implements the capture of Qt log lines and the sending of a Devlock signal from a foreign
 * connection. Captured lines go through one process-wide list, because a Qt message handler is a
 * plain function and cannot carry an object.
 */
#include "tests/TestHelpers.h"

#include "support/Process.h"
#include "support/qt/SpinUntil.h"
#include "tests/WicketWorld.h"

#include <QDBusConnection>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace WicketTest {
namespace {

// Created on first use and shared by all logs in the process.
std::vector<std::pair<QtMsgType, QString>> &lines()
{
    static std::vector<std::pair<QtMsgType, QString>> all;
    return all;
}

void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    lines().emplace_back(type, text);
}

} // namespace

MessageLog::MessageLog()
{
    // Starting a log empties the shared list, so a second log started within the first would
    // discard what that one had collected.
    lines().clear();
    // Lines are only collected, not passed on to the previous handler, so they do not show up in
    // the test's output.
    m_previous = qInstallMessageHandler(collect);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(m_previous);
}

int MessageLog::count(QtMsgType type, const QString &text) const
{
    int found = 0;
    // Adds 1 for each line where both level and text match; the text may stand anywhere in the
    // line.
    for (const auto &[lineType, line] : lines())
        found += lineType == type && line.contains(text);
    return found;
}

void emitForgedStateChanged(int state)
{
    // Subscribed with an empty service name, this receiver accepts the signal from any sender and
    // so shows that the bus delivered it.
    SignalLog anySender;
    ASSERT_TRUE(QDBusConnection::systemBus().connect(
        QString(), QStringLiteral("/ru/zyl/AuthService/Devlock"), QStringLiteral("ru.zyl.AuthService.Devlock"),
        QStringLiteral("StateChanged"), &anySender, SLOT(onStateChanged(int))));
    // With --address gdbus never says Hello, and the bus routes nothing of a connection that did not.
    TestSupport::Process::Options options;
    options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", systemBusAddress()}};
    const auto result =
        TestSupport::Process::run({"gdbus", "emit", "--system", "--object-path", "/ru/zyl/AuthService/Devlock",
                                   "--signal", "ru.zyl.AuthService.Devlock.StateChanged", std::to_string(state)},
                                  options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(spinUntil([&] { return !anySender.seen.isEmpty(); }));
    // Lets deliveries still queued for other receivers run before the caller checks them.
    QCoreApplication::processEvents();
    QDBusConnection::systemBus().disconnect(QString(), QStringLiteral("/ru/zyl/AuthService/Devlock"),
                                            QStringLiteral("ru.zyl.AuthService.Devlock"),
                                            QStringLiteral("StateChanged"), &anySender, SLOT(onStateChanged(int)));
}

} // namespace WicketTest
