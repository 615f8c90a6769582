#include "TunnelKeeper.h"
#include "ConnmanTunnelKeeperAdaptor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <support/OverlayMounts.h>
#include <support/PrivateBus.h>
#include <support/Process.h>
#include <support/StandIn.h>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>
#include <sys/stat.h>
#include <systemsettings/settingsvpnmodel.h>

namespace {

const QString Connection = QStringLiteral("/net/connman/vpn/connection/vpn0");
const QString OtherConnection = QStringLiteral("/net/connman/vpn/connection/vpn1");
const char *const ControlInterface = "ru.zyl.Talvor.StandIn.ConnmanControl";

QVariantMap field(const QString &requirement, const QString &type = QStringLiteral("string"))
{
    return {{"Requirement", requirement}, {"Type", type}};
}

QVariantMap field(const QString &requirement, const QString &type, const QVariant &value)
{
    QVariantMap properties = field(requirement, type);
    properties.insert("Value", value);
    return properties;
}

QVariantMap control(bool value)
{
    return field("control", "boolean", value);
}

/// A private system bus with the connection manager's stand-in on it, the user's data folder, and
/// the agent of the test process on its object as the program has it.
class TunnelKeeperTest : public testing::Test {
protected:
    TunnelKeeperTest()
    {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        // The dialog's window draws without OpenGL.
        qputenv("QT_QUICK_BACKEND", "software");
    }

    void startDaemon()
    {
        daemon = std::make_unique<TestSupport::StandIn>("connman-standin", system.address(), "net.connman");
    }

    /// The agent, exported on the system bus as the program does.
    void startAgent()
    {
        agent = std::make_unique<TunnelKeeper>(nullptr);
        new ConnmanTunnelKeeperAdaptor(agent.get());
        ASSERT_TRUE(QDBusConnection::systemBus().registerObject(TunnelKeeper::AgentPath, agent.get(),
                                                                QDBusConnection::ExportAdaptors));
        agent->registerTunnelKeeper();
    }

    /// Daemon and agent, the agent registered.
    void startBoth()
    {
        startDaemon();
        startAgent();
        ASSERT_TRUE(spinUntil([&] { return registrations() == 1; }));
    }

    int registrations() const
    {
        int count = 0;
        for (const auto &record : daemon->records())
            count += record.at("member") == "RegisterAgent";
        return count;
    }

    /// The daemon's call of one of the agent's methods, through the stand-in.
    static QDBusPendingCall daemonCalls(const char *method, const QVariantList &arguments = {})
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall("net.connman", "/", QString::fromLatin1(ControlInterface), method);
        call.setArguments(arguments);
        return QDBusConnection::systemBus().asyncCall(call);
    }

    static QDBusPendingCall requestInput(const QString &connection, const QVariantMap &fields)
    {
        return daemonCalls("AgentRequestInput", {QVariant::fromValue(QDBusObjectPath(connection)), fields});
    }

    /// The answer the daemon got; the test fails when it got none or an error.
    static QVariantMap answerTo(QDBusPendingCall call)
    {
        EXPECT_TRUE(spinUntil([&] { return call.isFinished(); }));
        QDBusPendingReply<QVariantMap> reply = call;
        EXPECT_FALSE(reply.isError()) << reply.error().name().toStdString() << " "
                                      << reply.error().message().toStdString();
        return reply.value();
    }

    /// Waits for a call without reply values; the test fails on an error.
    static void finished(QDBusPendingCall call)
    {
        EXPECT_TRUE(spinUntil([&] { return call.isFinished(); }));
        EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    }

    static QJsonObject storedConnection(const QString &path)
    {
        QFile file(SettingsVpnModel::storageFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(path).toObject();
    }

    TestSupport::PrivateBus system{"tunnelkeeper-system"};
    TestSupport::TempDir home{"tunnelkeeper-home"};
    std::unique_ptr<TestSupport::StandIn> daemon;
    std::unique_ptr<TunnelKeeper> agent;
};

TEST_F(TunnelKeeperTest, RegistersEachTimeTheVpnDaemonAppears)
{
    startAgent();
    EXPECT_FALSE(agent->isRegistered());

    startDaemon();
    ASSERT_TRUE(spinUntil([&] { return registrations() == 1; }));
    const auto records = daemon->records();
    EXPECT_EQ(records.front().at("args").as_array().at(0).as_string(), TunnelKeeper::AgentPath.toStdString());

    // The daemon gives its name up and takes it again, as a restart does.
    ASSERT_EQ(TestSupport::Process::run({"gdbus", "call", "--system", "--dest", "net.connman", "--object-path", "/",
                                         "--method", std::string(ControlInterface) + ".RestartVpn"})
                  .exitCode,
              0);
    ASSERT_TRUE(spinUntil([&] { return registrations() == 2; }));

    // A daemon that ends and starts again as a new process.
    daemon->stop();
    ASSERT_TRUE(spinUntil([&] { return !agent->isRegistered(); }));
    startDaemon();
    ASSERT_TRUE(spinUntil([&] { return registrations() == 1; }));

    agent.reset();
    const auto last = daemon->waitForRecords(2).back();
    EXPECT_EQ(last.at("member"), "UnregisterAgent");
}

TEST_F(TunnelKeeperTest, CompleteSavedCredentialsAnswerAtOnce)
{
    SettingsVpnModel().setConnectionCredentials(Connection, {{"Username", "alice"}, {"Password", "secret"}});
    startBoth();
    QSignalSpy asked(agent.get(), &TunnelKeeper::inputRequested);

    const QVariantMap answer = answerTo(requestInput(
        Connection,
        {{"Username", field("mandatory")}, {"Password", field("mandatory")}, {"Host", field("informational")}}));
    EXPECT_EQ(answer, (QVariantMap{{"Username", "alice"}, {"Password", "secret"}}));
    EXPECT_EQ(asked.count(), 0);
}

TEST_F(TunnelKeeperTest, TheDialogGetsDefaultsAndTheSavedValuesAndItsAnswerIsSaved)
{
    SettingsVpnModel().setConnectionCredentials(Connection, {{"Username", "alice"}});
    startBoth();
    QSignalSpy asked(agent.get(), &TunnelKeeper::inputRequested);

    QDBusPendingCall call = requestInput(Connection, {{"Username", field("mandatory")},
                                                      {"Password", field("mandatory")},
                                                      {"Token", QVariantMap{}},
                                                      {"SplitRouting", QVariantMap{{"Type", "boolean"}}}});
    ASSERT_TRUE(spinUntil([&] { return asked.count() == 1; }));
    EXPECT_EQ(asked.first().at(0).toString(), Connection);
    const QVariantMap shown = asked.first().at(1).toMap();
    EXPECT_EQ(shown, (QVariantMap{{"Username", field("mandatory", "string", "alice")},
                                  {"Password", field("mandatory", "string", QString())},
                                  {"Token", field("optional", "string", QString())},
                                  {"SplitRouting", field("optional", "boolean", false)},
                                  {"storeCredentials", control(true)}}));

    agent->respond(Connection, {{"Username", field("mandatory", "string", "alice")},
                                {"Password", field("mandatory", "string", "s3cret")},
                                {"Token", field("optional")},
                                {"Banner", field("informational", "string", "Welcome")},
                                {"storeCredentials", control(true)}});
    const QVariantMap sent{{"Username", "alice"}, {"Password", "s3cret"}};
    EXPECT_EQ(answerTo(call), sent);
    const QJsonObject stored = storedConnection(Connection);
    EXPECT_TRUE(stored.value("enabled").toBool());
    EXPECT_EQ(stored.value("credentials").toObject().toVariantMap(), sent);
    struct stat status {};
    ASSERT_EQ(stat(SettingsVpnModel::storageFile().toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "saved credentials are the user's alone";

    // A field that was never saved; the answer is neither saved nor kept: the saved credentials
    // are disabled.
    call = requestInput(Connection, {{"Otp", field("mandatory")}});
    ASSERT_TRUE(spinUntil([&] { return asked.count() == 2; }));
    agent->respond(Connection, {{"Otp", field("mandatory", "string", "123456")}, {"storeCredentials", control(false)}});
    EXPECT_EQ(answerTo(call), (QVariantMap{{"Otp", "123456"}}));
    EXPECT_FALSE(SettingsVpnModel().connectionCredentialsEnabled(Connection));
}

// How the daemon's control fields and a failed authentication change the use of saved credentials.
TEST_F(TunnelKeeperTest, ControlFieldsAndFailedAuthentication)
{
    struct Case {
        const char *name;
        QVariantMap controls;
        bool failed;
        /// The answer at once, or empty when the dialog is asked.
        QVariantMap answer;
        /// What the dialog is shown of the credentials, the store field and the failure field.
        QVariantMap shownValues;
        bool storeField;
        bool failureShown;
        /// The saved credentials afterwards.
        QVariantMap saved;
    };
    const QVariantMap saved{{"Password", "old"}, {"Username", "alice"}};
    const QVariantMap empty{{"Password", QString()}, {"Username", QString()}};
    const std::vector<Case> cases{
        {"a failure empties the saved credentials and asks afresh", {}, true, {}, empty, true, false, {}},
        {"a failure with KeepCredentials answers from what was saved",
         {{"KeepCredentials", control(true)}},
         true,
         saved,
         {},
         false,
         false,
         {}},
        {"AllowRetrieveCredentials false never reads them",
         {{"AllowRetrieveCredentials", control(false)}},
         false,
         {},
         empty,
         true,
         false,
         saved},
        {"AllowStoreCredentials false offers no saving",
         {{"AllowStoreCredentials", control(false)}, {"AllowRetrieveCredentials", control(false)}},
         false,
         {},
         empty,
         false,
         false,
         saved},
    };
    startBoth();
    int index = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const QString connection = QStringLiteral("/net/connman/vpn/connection/case%1").arg(index++);
        SettingsVpnModel().setConnectionCredentials(connection, saved);
        QSignalSpy asked(agent.get(), &TunnelKeeper::inputRequested);
        QVariantMap fields = test.controls;
        fields.insert("Username", field("mandatory"));
        fields.insert("Password", field("mandatory"));
        if (test.failed)
            fields.insert("VpnAgent.AuthFailure", field("informational"));

        QDBusPendingCall call = requestInput(connection, fields);
        if (!test.answer.isEmpty()) {
            EXPECT_EQ(answerTo(call), test.answer);
            EXPECT_EQ(asked.count(), 0);
        } else {
            ASSERT_TRUE(spinUntil([&] { return asked.count() == 1; }));
            const QVariantMap shown = asked.first().at(1).toMap();
            QVariantMap values;
            for (const char *name : {"Password", "Username"})
                values.insert(name, shown.value(name).toMap().value("Value"));
            EXPECT_EQ(values, test.shownValues);
            EXPECT_EQ(shown.contains("storeCredentials"), test.storeField);
            if (test.storeField) {
                EXPECT_EQ(shown.value("storeCredentials"), QVariant(control(true))) << "shows the enabled flag";
            }
            EXPECT_EQ(shown.contains("VpnAgent.AuthFailure"), test.failureShown);
            for (const char *name : {"AllowStoreCredentials", "AllowRetrieveCredentials", "KeepCredentials"})
                EXPECT_FALSE(shown.contains(name)) << name;
            agent->decline(connection);
            ASSERT_TRUE(spinUntil([&] { return call.isFinished(); }));
        }
        EXPECT_EQ(SettingsVpnModel().connectionCredentials(connection), test.saved);
    }
}

TEST_F(TunnelKeeperTest, QueuedRequestsAreShownOneAtATime)
{
    startBoth();
    QSignalSpy asked(agent.get(), &TunnelKeeper::inputRequested);
    QSignalSpy canceled(agent.get(), &TunnelKeeper::requestCanceled);
    QSignalSpy errors(agent.get(), &TunnelKeeper::errorReported);

    QDBusPendingCall first = requestInput(Connection, {{"Username", field("mandatory")}});
    ASSERT_TRUE(spinUntil([&] { return asked.count() == 1; }));
    QDBusPendingCall second = requestInput(OtherConnection, {{"Username", field("mandatory")}});
    QDBusPendingCall third = requestInput(Connection, {{"Password", field("mandatory")}});

    // The daemon withdraws the oldest: the dialog hears of it and is shown the next.
    finished(daemonCalls("AgentCancel"));
    ASSERT_EQ(canceled.count(), 1);
    EXPECT_EQ(canceled.first().at(0).toString(), Connection);
    ASSERT_EQ(asked.count(), 2);
    EXPECT_EQ(asked.last().at(0).toString(), OtherConnection);

    // An error report changes nothing of the queue.
    finished(daemonCalls("AgentReportError", {QVariant::fromValue(QDBusObjectPath(OtherConnection)), "timed out"}));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first(), (QList<QVariant>{OtherConnection, "timed out"}));
    EXPECT_EQ(asked.count(), 2);
    finished(daemonCalls("AgentRelease"));

    agent->decline(OtherConnection);
    ASSERT_TRUE(spinUntil([&] { return second.isFinished(); }));
    EXPECT_EQ(second.error().name(), QStringLiteral("net.connman.vpn.Agent.Error.Canceled"));
    ASSERT_EQ(asked.count(), 3);
    EXPECT_EQ(asked.last().at(1).toMap().keys(), (QStringList{"Password", "storeCredentials"}));

    agent->decline(OtherConnection);
    agent->respond(Connection, {{"Password", field("mandatory", "string", "p")}, {"storeCredentials", control(false)}});
    EXPECT_EQ(answerTo(third), (QVariantMap{{"Password", "p"}}));
    EXPECT_FALSE(first.isFinished()) << "a withdrawn request is not answered";
}

TEST_F(TunnelKeeperTest, OnlyTheVpnDaemonMayCallTheAgent)
{
    startBoth();
    QSignalSpy asked(agent.get(), &TunnelKeeper::inputRequested);
    QSignalSpy errors(agent.get(), &TunnelKeeper::errorReported);
    QDBusConnection intruder =
        QDBusConnection::connectToBus(QString::fromStdString(system.address()), QStringLiteral("intruder"));
    const QString owner = QDBusConnection::systemBus().interface()->serviceOwner("net.connman.vpn").value();
    auto callAgent = [&](const char *method, const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QDBusConnection::systemBus().baseService(),
                                                           TunnelKeeper::AgentPath, "net.connman.vpn.Agent", method);
        call.setArguments(arguments);
        QDBusPendingCall pending = intruder.asyncCall(call);
        EXPECT_TRUE(spinUntil([&] { return pending.isFinished(); }));
        return pending.error().name();
    };
    const QVariant path = QVariant::fromValue(QDBusObjectPath(Connection));
    EXPECT_EQ(callAgent("RequestInput", {path, QVariantMap{{"Username", field("mandatory")}}}),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(callAgent("ReportError", {path, "x"}), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(callAgent("Cancel", {}), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(callAgent("Release", {}), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(owner.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
}

TEST_F(TunnelKeeperTest, TheDialogShowsTheHeadRequestAndAnswersIt)
{
    SettingsVpnModel().setConnectionCredentials(Connection, {{"Username", "alice"}});
    startBoth();
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("tunnelKeeper", agent.get());
    engine.load(QUrl::fromLocalFile(TUNNELKEEPER_DIALOG));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());

    QDBusPendingCall call =
        requestInput(Connection, {{"Username", field("mandatory")}, {"Password", field("mandatory")}});
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "answer"));
    EXPECT_EQ(answerTo(call), (QVariantMap{{"Username", "alice"}, {"Password", QString()}}));
    EXPECT_FALSE(window->isVisible());
}

/// The dialog's row of the one boolean field it shows.
static QQuickItem *booleanRow(QQuickItem *item)
{
    if (item->property("field").toMap().value("Type") == "boolean")
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *row = booleanRow(child))
            return row;
    }
    return nullptr;
}

TEST_F(TunnelKeeperTest, ATickForOneConnectionIsNotCarriedOverToTheNextRequest)
{
    startBoth();
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("tunnelKeeper", agent.get());
    engine.load(QUrl::fromLocalFile(TUNNELKEEPER_DIALOG));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    const QVariantMap fields{{"Username", field("mandatory")}, {"Password", field("mandatory")}};

    QDBusPendingCall call = requestInput(Connection, fields);
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    QQuickItem *store = booleanRow(window->contentItem());
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->property("checked").toBool());
    // The user ticks the box, as its tap does.
    ASSERT_TRUE(QQmlProperty::write(store, "checked", true));
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "answer"));
    finished(call);
    EXPECT_TRUE(SettingsVpnModel().connectionCredentialsEnabled(Connection));

    call = requestInput(OtherConnection, fields);
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    store = booleanRow(window->contentItem());
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->property("checked").toBool()) << "the other connection's credentials are not kept";
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "answer"));
    finished(call);
    EXPECT_FALSE(SettingsVpnModel().connectionCredentialsEnabled(OtherConnection));
}

/// The program itself, with a dialog laid over its fixed place in /usr/share.
class TunnelKeeperProgramTest : public TunnelKeeperTest {
protected:
    bool dialogFolder()
    {
        if (const auto refused = mounts.overlay({"/usr/share"}); !refused.empty()) {
            skipped = refused;
            return false;
        }
        std::filesystem::remove_all("/usr/share/ru.talvoros.tunnelkeeper");
        return true;
    }

    std::unique_ptr<TestSupport::Process> startProgram(const std::string &errors = {})
    {
        TestSupport::ProcessOptions options;
        options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", system.address()},
                       {"XDG_DATA_HOME", home.path().string()},
                       {"QT_QPA_PLATFORM", "offscreen"}};
        return std::make_unique<TestSupport::Process>(std::vector<std::string>{TUNNELKEEPER_PROGRAM}, options,
                                                      std::string(), errors);
    }

    TestSupport::OverlayMounts mounts;
    std::string skipped;
};

TEST_F(TunnelKeeperProgramTest, AnswersTheDaemonThroughItsDialog)
{
    if (!dialogFolder())
        GTEST_SKIP() << skipped;
    // A dialog that answers every request as a user who asks to save would.
    TestSupport::TempDir dialog("tunnelkeeper-dialog");
    std::filesystem::create_directories("/usr/share/ru.talvoros.tunnelkeeper/qml");
    std::filesystem::copy_file(dialog.write("main.qml", R"(import QtQml 2.2
QtObject {
    property Connections answering: Connections {
        target: tunnelKeeper
        function onInputRequested(path, details) {
            tunnelKeeper.respond(path, {
                "Username": { "Requirement": "mandatory", "Type": "string", "Value": "bob" },
                "storeCredentials": { "Requirement": "control", "Type": "boolean", "Value": true }
            })
        }
    }
})"),
                               "/usr/share/ru.talvoros.tunnelkeeper/qml/main.qml");
    startDaemon();
    auto program = startProgram();
    daemon->waitForRecords(1);
    EXPECT_EQ(answerTo(requestInput(Connection, {{"Username", field("mandatory")}})),
              (QVariantMap{{"Username", "bob"}}));
    EXPECT_EQ(SettingsVpnModel().connectionCredentials(Connection), (QVariantMap{{"Username", "bob"}}));

    EXPECT_EQ(program->stop(SIGTERM), 128 + SIGTERM);
}

TEST_F(TunnelKeeperProgramTest, EndsWithoutItsDialog)
{
    if (!dialogFolder())
        GTEST_SKIP() << skipped;
    const std::string errors = (home / "errors").string();
    auto program = startProgram(errors);
    EXPECT_EQ(program->wait(std::chrono::seconds(20)), 255);
    // Without catalogues in the folder, the first it looks for is named in its log, spelt right.
    const std::string log = home.read("errors");
    EXPECT_NE(log.find("Can't find engineering english translation. ru.talvoros.tunnelkeeper_eng_en"),
              std::string::npos)
        << log;
}

} // namespace
