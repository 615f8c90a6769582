#include "tests/SysheraldWorld.h"

#include "support/qt/SpinUntil.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QTranslator>
#include <gtest/gtest.h>
#include <stdexcept>

namespace SysheraldTest {

void NotifierTest::SetUpTestSuite()
{
    RuntimeBusTest::SetUpTestSuite();
    // Runs once for each test suite in the process, but the static makes sure the catalogue is
    // loaded and installed only the first time. The application object is the translator's parent
    // and deletes it.
    static QTranslator *catalogue = [] {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QStringLiteral(SYSHERALD_CATALOGUE)))
            QCoreApplication::installTranslator(translator);
        return translator;
    }();
    Q_UNUSED(catalogue)
}

void NotifierTest::SetUp()
{
    // A new server for each test starts with empty records and with ids from 1, which the tests'
    // fixed ids and counts rely on.
    server = std::make_unique<TestSupport::StandIn>("notifications-standin", sessionAddress(),
                                                    "org.freedesktop.Notifications", R"({"ownStandardName": true})");
}

std::unique_ptr<TestSupport::StandIn> NotifierTest::source(const std::string &name, const std::string &objects,
                                                           const std::string &methods, bool session)
{
    // The parts are joined without escaping: name must need none, and objects and methods must
    // already be valid JSON.
    const std::string config =
        R"({"name": ")" + name + R"(", "objects": )" + objects + R"(, "methods": )" + methods + "}";
    return std::make_unique<TestSupport::StandIn>("signals-standin", session ? sessionAddress() : systemAddress(), name,
                                                  config);
}

void NotifierTest::emitFrom(const QString &service, const QString &path, const QString &interface,
                            const QString &member, const QVariantList &arguments, bool session)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/ru/zyl/Talvor/StandIn/Signals"),
                                       QStringLiteral("ru.zyl.Talvor.StandIn.SignalsControl"), QStringLiteral("Emit"));
    // The signal's arguments travel as one list inside the call's own four arguments.
    call.setArguments({path, interface, member, arguments});
    const QDBusMessage reply = (session ? QDBusConnection::sessionBus() : QDBusConnection::systemBus()).call(call);
    // An error reply, such as for a service nobody owns, marks the test as failed but returns only
    // from this helper.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

std::vector<boost::json::object> NotifierTest::calls(const std::string &member) const
{
    std::vector<boost::json::object> result;
    for (auto &record : server->records()) {
        if (record.at("member").as_string() == member)
            result.push_back(std::move(record));
    }
    return result;
}

std::vector<boost::json::object> NotifierTest::waitForCalls(const std::string &member, std::size_t count) const
{
    // Callers index what comes back: a shortfall ends the test here rather than reading past it.
    if (!spinUntil([&] { return calls(member).size() >= count; }))
        throw std::runtime_error("the notification server received " + std::to_string(calls(member).size()) + " " +
                                 member + " calls, not " + std::to_string(count));
    return calls(member);
}

std::string body(const boost::json::object &notify)
{
    return std::string(notify.at("args").as_array().at(4).as_string());
}

// The result refers into the given record, so the record must outlive it; for an absent hint it
// refers to a shared null value.
const boost::json::value &hint(const boost::json::object &notify, const char *key)
{
    static const boost::json::value missing;
    const auto &hints = notify.at("args").as_array().at(6).as_object();
    const auto *value = hints.if_contains(key);
    return value ? *value : missing;
}

} // namespace SysheraldTest
