/*
 * Shared helpers for these tests: a dconf session, QML engines and objects, a private bus, model
 * columns as text, and overlays over system folders. ServiceBus makes asynchronous traffic
 * testable, as barrier() runs the event loop until a ping is answered. SystemPathsTest::overlay()
 * turns missing rights or a refused mount into a skip and a false result, which the caller has to
 * check.
 */
#include "SysPrefsFixtures.h"

#include <QDBusPendingCallWatcher>
#include <QQmlComponent>
#include <QSignalSpy>
#include <fstream>
#include <unistd.h>

namespace SysPrefsTests {

TestSupport::DconfSession &dconf()
{
    static TestSupport::DconfSession session;
    return session;
}

std::unique_ptr<QQmlEngine> qmlEngine()
{
    auto engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral(SYSPREFS_TEST_QML_DIR));
    return engine;
}

ServiceBus::ServiceBus(const std::string &name)
    : m_bus(name)
    , m_name(QString::fromStdString(name))
    , m_connection(QDBusConnection::connectToBus(QString::fromStdString(m_bus.address()), m_name))
{
}

ServiceBus::~ServiceBus()
{
    // Qt keeps a connection under its name until this call; a later bus of the same name would
    // otherwise be handed the old connection.
    QDBusConnection::disconnectFromBus(m_name);
}

void ServiceBus::call(const QDBusMessage &message)
{
    const QDBusMessage reply = m_connection.call(message);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

void ServiceBus::barrier(const QString &service)
{
    // Ping belongs to the standard Peer interface, so the service needs no method of its own for
    // it.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    // Sent asynchronously so that the wait below runs the event loop, which delivers the messages
    // queued ahead of the answer. An error reply ends the wait too.
    QDBusPendingCallWatcher watcher(m_connection.asyncCall(ping));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    ASSERT_TRUE(finished.wait(30000));
}

std::unique_ptr<QObject> createQml(QQmlEngine &engine, const QByteArray &document)
{
    QQmlComponent component(&engine);
    component.setData(document, QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    return object;
}

QStringList roleColumn(const QAbstractItemModel &model, const QByteArray &roleName)
{
    // A name the model does not have gives 0, which is Qt::DisplayRole.
    const int role = model.roleNames().key(roleName);
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.data(model.index(row, 0), role).toString());
    return rows;
}

namespace {

void skipBecause(const std::string &reason)
{
    // GTEST_SKIP returns from the function it stands in without a value, so it needs a void
    // function and cannot stand in overlay() itself.
    GTEST_SKIP() << reason;
}

} // namespace

bool SystemPathsTest::overlay(const std::vector<std::filesystem::path> &directories)
{
    if (geteuid() != 0) {
        skipBecause("needs root for a mount namespace over the system folders");
        return false;
    }
    // An empty text means success; anything else is the reason for the refusal.
    const std::string refused = mounts.overlay(directories);
    if (!refused.empty()) {
        skipBecause("the machine refused a mount namespace with overlays: " + refused);
        return false;
    }
    return true;
}

void SystemPathsTest::writeSystemFile(const std::filesystem::path &path, const std::string &content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

} // namespace SysPrefsTests
