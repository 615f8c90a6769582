// The OBEX transfer program's manager and records, with the real agent program between them and the
// OBEX daemon's mock, the transfer engine's stand-in and real files.
#include "BluezSession.h"
#include "MessageLog.h"
#include "ObexAgentEndpoint.h"
#include "ObexTransferManager.h"

#include "support/BusNames.h"
#include "support/OverlayMounts.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSignalSpy>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace BluetoothTests {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

const QString Adapter = QStringLiteral("hci0");
const QString StrangerAddress = QStringLiteral("11:22:33:44:55:66");
const QString FriendAddress = QStringLiteral("AA:BB:CC:DD:EE:FF");
const QString ObexService = QStringLiteral("org.bluez.obex");
const QString AgentService = QStringLiteral("ru.talvoros.bluetoothobexagent");
const QString PushRejected = QStringLiteral("org.bluez.obex.Agent1.Rejected");
const std::string EngineService = "org.tuvo.transferengine";

/// The Bluetooth side, made once for the binary: the daemon's mock with an untrusted "Phone" and a
/// trusted "Watch", and the OBEX daemon's mock on the session bus.
class Devices {
public:
    static Devices &get()
    {
        static Devices devices;
        return devices;
    }

    BluezSession &session = BluezSession::get();
    QString strangerPath;
    QString friendPath;

private:
    Devices()
    {
        session.startBluez();
        session.addAdapter(Adapter);
        strangerPath = session.addDevice(Adapter, StrangerAddress, QStringLiteral("Phone"));
        friendPath = session.addDevice(Adapter, FriendAddress, QStringLiteral("Watch"));
        session.setProperty(friendPath, QStringLiteral("org.bluez.Device1"), QStringLiteral("Trusted"), true);
        session.dconf().bus().declareService(ObexService.toStdString());
        m_obexd = std::make_unique<TestSupport::Process>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", OBEX_TEST_TEMPLATE},
            TestSupport::Process::Options{}, (m_logs / "obexd.log").string(), (m_logs / "obexd.log").string());
        if (!TestSupport::waitForNameOwner(session.sessionBus(), ObexService.toStdString()))
            throw std::runtime_error("the OBEX daemon mock did not start");
    }

    TestSupport::TempDir m_logs{"beamdesk-mocks"};
    std::unique_ptr<TestSupport::Process> m_obexd;
};

/// A fresh home and the agent program, registered with the OBEX daemon's mock; each test adds the
/// transfer program's side.
class ObexProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_home / "config");
        fs::create_directories(m_home / "tmp");
        m_env.push_back(std::make_unique<TestSupport::ScopedEnv>("HOME", m_home.path().string()));
        m_env.push_back(std::make_unique<TestSupport::ScopedEnv>("XDG_CONFIG_HOME", (m_home / "config").string()));
        m_env.push_back(std::make_unique<TestSupport::ScopedEnv>("TMPDIR", (m_home / "tmp").string()));
    }

    void TearDown() override
    {
        m_btpairer.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    void startEngine(const std::string &config = "{}")
    {
        m_engine = std::make_unique<TestSupport::StandIn>("transferengine-standin", m_devices.session.sessionBus(),
                                                          EngineService, config);
    }

    /// Starts the real agent program and waits until the OBEX daemon knows its agent and the program
    /// knows the devices.
    void startAgentProgram()
    {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        const int registered =
            mockCalls(bus, ObexService, QStringLiteral("/org/bluez/obex"), QStringLiteral("RegisterAgent"));
        const int paired = m_devices.session.agentManagerCalls(QStringLiteral("RegisterAgent")).size();
        TestSupport::ProcessOptions options;
        options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", m_devices.session.systemBus()}};
        const std::string log = (m_home / "btpairer.log").string();
        m_btpairer =
            std::make_unique<TestSupport::Process>(std::vector<std::string>{BTPAIRER_PROGRAM}, options, log, log);
        ASSERT_TRUE(TestSupport::waitForNameOwner(m_devices.session.sessionBus(), AgentService.toStdString()));
        ASSERT_TRUE(spinUntil([&] {
            return mockCalls(bus, ObexService, QStringLiteral("/org/bluez/obex"), QStringLiteral("RegisterAgent")) ==
                   registered + 1;
        })) << "the agent program did not register its OBEX agent";
        // The pairing agent registers once the program's Bluetooth manager knows the adapter and its
        // devices, which the OBEX agent needs to screen a push.
        ASSERT_TRUE(spinUntil([&] {
            return m_devices.session.agentManagerCalls(QStringLiteral("RegisterAgent")).size() > paired;
        })) << "the agent program's Bluetooth manager did not come up";
    }

    /// Another program of the session.
    QDBusConnection stranger() const
    {
        return QDBusConnection::connectToBus(QString::fromStdString(m_devices.session.sessionBus()),
                                             QStringLiteral("stranger"));
    }

    /// A push of the file from the device into the session folder, asked of the agent program as the
    /// OBEX daemon does; returns the transfer path and the daemon's pending request.
    QPair<QString, QDBusPendingCall> push(const QString &address, const QString &name, const QString &type,
                                          quint64 size)
    {
        return ObexMock::push(AgentService, address, QString::fromStdString(m_root.path().string()), name, type, size);
    }

    static void setTransfer(const QString &transfer, const QString &status, quint64 transferred)
    {
        ObexMock::setTransfer(transfer, status, transferred);
    }

    /// The arguments of every call of the method that the engine received, once there are `count`.
    std::vector<json::array> waitForEngine(const std::string &member, std::size_t count)
    {
        std::vector<json::array> found;
        EXPECT_TRUE(spinUntil([&] {
            found.clear();
            for (const json::object &record : m_engine->records()) {
                if (record.at("member") == member.c_str())
                    found.push_back(record.at("args").as_array());
            }
            return found.size() >= count;
        })) << member
            << ": " << found.size() << " of " << count;
        return found;
    }

    int disconnects(const QString &devicePath) const
    {
        return mockCalls(m_devices.session.systemPeer(), QStringLiteral("org.bluez"), devicePath,
                         QStringLiteral("Disconnect"));
    }

    /// Ends a push from the trusted device in Error, as the daemon does after a refusal, and waits
    /// until the agent let it go (it disconnects the device on its way out).
    void endInError(const QString &transfer)
    {
        const int before = disconnects(m_devices.friendPath);
        setTransfer(transfer, QStringLiteral("error"), 0);
        EXPECT_TRUE(spinUntil([&] { return disconnects(m_devices.friendPath) > before; }));
    }

    static std::string finished(QDBusPendingCall &call)
    {
        EXPECT_TRUE(spinUntil([&] { return call.isFinished(); }));
        return call.isError() ? call.error().name().toStdString() : std::string();
    }

    /// Makes the call `count` times from a connection of its own, as many at once as the bus lets one
    /// caller have waiting (128), each given 30 s; returns how often each error name (empty for a
    /// reply) came back.
    std::map<std::string, int> flood(const QDBusMessage &call, int count)
    {
        const QDBusConnection caller = stranger();
        std::map<std::string, int> answers;
        int sent = 0;
        int answered = 0;
        std::function<void()> send = [&] {
            auto *watcher = new QDBusPendingCallWatcher(caller.asyncCall(call, 30000));
            ++sent;
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                ++answers[done->isError() ? done->error().name().toStdString() : std::string()];
                ++answered;
                if (sent < count)
                    send();
            });
        };
        while (sent < std::min(count, 128))
            send();
        EXPECT_TRUE(spinUntil([&] { return answered == count; }, 120000));
        return answers;
    }

    Devices &m_devices = Devices::get();
    TestSupport::TempDir m_home{"beamdesk-home"};
    TestSupport::TempDir m_root{"beamdesk-obex-root"};
    std::vector<std::unique_ptr<TestSupport::ScopedEnv>> m_env;
    std::unique_ptr<TestSupport::StandIn> m_engine;
    std::unique_ptr<TestSupport::Process> m_btpairer;
};

/// The transfer program's manager in this process, serving "com.vinta.obex" through its endpoint.
class ObexTransferManagerTest : public ObexProgramTest {
protected:
    void TearDown() override
    {
        m_endpoint.reset();
        m_manager.reset();
        ObexProgramTest::TearDown();
        m_engine.reset();
    }

    void start(const std::string &engineConfig = "{}")
    {
        startEngine(engineConfig);
        m_manager = std::make_unique<ObexTransferManager>();
        m_asked = std::make_unique<QSignalSpy>(m_manager.get(), &ObexTransferManager::userConfirmationRequested);
        m_endpoint = std::make_unique<ObexAgentEndpoint>();
        m_endpoint->setManager(m_manager.get());
        ASSERT_TRUE(m_endpoint->registerOnBus());
        startAgentProgram();
    }

    /// Pushes the file and waits until the agent program answered the daemon; returns the transfer path
    /// and the error name of the answer (empty when accepted).
    std::pair<QString, std::string> pushAnswered(const QString &address, const QString &name, const QString &type,
                                                 quint64 size = 10)
    {
        auto [transfer, call] = push(address, name, type, size);
        return {transfer, finished(call)};
    }

    /// Lets the running transfer write its file into the session folder and complete.
    void complete(const QString &transfer, const std::string &name, const std::string &content)
    {
        m_root.write(name, content);
        setTransfer(transfer, QStringLiteral("active"), content.size() / 2);
        setTransfer(transfer, QStringLiteral("complete"), content.size());
    }

    std::unique_ptr<ObexTransferManager> m_manager;
    std::unique_ptr<ObexAgentEndpoint> m_endpoint;
    std::unique_ptr<QSignalSpy> m_asked;
};

TEST_F(ObexTransferManagerTest, AcceptedPhotoIsRegisteredFollowedAndFiled)
{
    m_home.write("Pictures/photo.jpg", "first");
    m_home.write("Pictures/photo_1.jpg", "second");
    start();
    auto [transfer, call] = push(StrangerAddress, QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"), 10);
    ASSERT_TRUE(spinUntil([&] { return m_asked->size() == 1; })) << "an untrusted device's file is asked about";
    EXPECT_EQ(m_asked->at(0),
              (QVariantList{transfer, StrangerAddress, QStringLiteral("Phone"), QStringLiteral("photo.jpg")}));
    EXPECT_EQ(m_manager->transferCount(), 1);
    const std::string picture = (m_home / "Pictures" / "photo_2.jpg").string();
    EXPECT_EQ(json::serialize(waitForEngine("createDownload", 1)[0]),
              R"(["Bluetooth","","image://theme/icon-s-bluetooth",")" + picture +
                  R"(","image/jpeg",10,["com.vinta.obexservice.transfer","/com/vinta/obexservice/transfer",)"
                  R"("com.vinta.obexservice.transfer"],"cancelTransfer",""])");

    // Only the owner of the user interface's name may answer for the user.
    QDBusMessage stranger = QDBusMessage::createMethodCall(AgentService, QStringLiteral("/bluetoothobexagent"),
                                                           AgentService, QStringLiteral("replyToObexAgentRequest"));
    stranger.setArguments({transfer, true});
    QDBusPendingCall refused = this->stranger().asyncCall(stranger);
    EXPECT_EQ(finished(refused), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_FALSE(call.isFinished());
    // Nor may any program but the agent announce a push, least of all one to be accepted unasked.
    QDBusMessage announce =
        QDBusMessage::createMethodCall(QStringLiteral("com.vinta.obex"), QStringLiteral("/agent_ui"),
                                       QStringLiteral("com.vinta.obex"), QStringLiteral("authorizePush"));
    announce.setArguments({transfer, QString(), QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"), 10, true});
    QDBusPendingCall announced = this->stranger().asyncCall(announce);
    EXPECT_EQ(finished(announced), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(m_manager->transferCount(), 1);

    m_manager->userConfirmationResult(transfer, true);
    ASSERT_EQ(finished(call), "");
    EXPECT_EQ(QDBusPendingReply<QString>(call).value(), QStringLiteral("photo.jpg"));

    complete(transfer, "photo.jpg", "0123456789");
    const auto finishes = waitForEngine("finishTransfer", 1);
    EXPECT_EQ(json::serialize(finishes[0]), R"([1,4,""])");
    EXPECT_EQ(json::serialize(waitForEngine("startTransfer", 1)[0]), "[1]");
    const auto progress = waitForEngine("updateTransferProgress", 2);
    EXPECT_EQ(progress[0][1].to_number<double>(), -1.0);
    EXPECT_EQ(progress[1][1].to_number<double>(), 0.5);

    EXPECT_EQ(m_home.read("Pictures/photo_2.jpg"), "0123456789");
    EXPECT_EQ(m_home.read("Pictures/photo.jpg"), "first");
    EXPECT_FALSE(fs::exists(m_root / "photo.jpg"));
    EXPECT_NE(fs::status(picture).permissions() & fs::perms::group_read, fs::perms::none);
    EXPECT_TRUE(spinUntil([&] { return m_manager->transferCount() == 0; }));
}

TEST_F(ObexTransferManagerTest, AutoAcceptWaitsForTheEngineAndAnEngineErrorRejects)
{
    start(R"({"methods": {"createDownload": [{}, {"error": {"name": "org.tuvo.transferengine.Error.Full"}}]}})");
    m_engine->pause();
    auto [transfer, call] = push(FriendAddress, QStringLiteral("notes.txt"), QStringLiteral("text/plain"), 10);
    ASSERT_TRUE(spinUntil([&] { return m_manager->transferCount() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(call.isFinished()) << "accepted before the engine gave the download an id";
    m_engine->resume();
    EXPECT_EQ(finished(call), "");
    EXPECT_TRUE(m_asked->isEmpty()) << "a trusted device is not asked about";
    endInError(transfer);
    ASSERT_TRUE(spinUntil([&] { return m_manager->transferCount() == 0; }));

    // The engine refuses the second download: the push is turned down, even from a trusted device.
    auto [refused, error] = pushAnswered(FriendAddress, QStringLiteral("notes.txt"), QStringLiteral("text/plain"));
    EXPECT_EQ(error, PushRejected.toStdString());
    EXPECT_TRUE(spinUntil([&] { return m_manager->transferCount() == 0; }));
    EXPECT_TRUE(m_asked->isEmpty());
}

TEST_F(ObexTransferManagerTest, NamesThatLeaveTheFolderAreRejectedBeforeTheEngineHearsOfThem)
{
    start();
    QSignalSpy counts(m_manager.get(), &ObexTransferManager::transferCountChanged);
    MessageLog log;
    // The name is the remote device's choice: one that would forge log lines or fill them as well.
    const QString forging = QStringLiteral("x\nWARNING: forged/") + QString(65536, QLatin1Char('a'));
    for (const QString &name :
         {QStringLiteral("../notes.txt"), QStringLiteral("dir/x"), QStringLiteral(".."), forging}) {
        const int seen = counts.size();
        auto [transfer, error] = pushAnswered(FriendAddress, name, QStringLiteral("text/plain"));
        EXPECT_EQ(error, PushRejected.toStdString()) << name.toStdString();
        EXPECT_GT(counts.size(), seen) << "the manager never saw " << name.toStdString();
        EXPECT_EQ(m_manager->transferCount(), 0);
        // The agent tracks the refused push until the daemon ends it.
        endInError(transfer);
    }
    EXPECT_TRUE(m_engine->records().empty());
    EXPECT_TRUE(m_asked->isEmpty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("Refusing OBEX transfer of a file name that is no plain name: x\\x0aWARNING")));
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(QLatin1Char('\n'))) << line.left(512).toStdString();
        EXPECT_LE(line.size(), 512) << line.left(512).toStdString();
    }
    // A refused push has no file to delete, and says nothing about one.
    EXPECT_FALSE(log.contains(QStringLiteral("unable to delete partially received file")));
    EXPECT_FALSE(log.contains(QStringLiteral("Cannot find OBEX file path")));
}

TEST_F(ObexTransferManagerTest, FolderFollowsTheTypeAndTakenNamesGetANumber)
{
    m_home.write("Documents/README", "old");
    start();
    auto [transfer, error] = pushAnswered(FriendAddress, QStringLiteral("README"), QStringLiteral("Image/png"));
    ASSERT_EQ(error, "");
    const json::array created = waitForEngine("createDownload", 1)[0];
    EXPECT_EQ(created[3].as_string(), (m_home / "Documents" / "README_1.").string());
    EXPECT_EQ(created[4].as_string(), "Image/png");
    complete(transfer, "README", "new");
    EXPECT_EQ(json::serialize(waitForEngine("finishTransfer", 1)[0]), R"([1,4,""])");
    EXPECT_EQ(m_home.read("Documents/README_1."), "new");
}

TEST_F(ObexTransferManagerTest, EngineCancelReachesTheAgentAndDisconnectsTheDevice)
{
    m_devices.session.connectDevice(Adapter, FriendAddress);
    start();
    auto [transfer, error] = pushAnswered(FriendAddress, QStringLiteral("song.mp3"), QStringLiteral("audio/mpeg"));
    ASSERT_EQ(error, "");
    setTransfer(transfer, QStringLiteral("active"), 2);
    waitForEngine("startTransfer", 1);
    const int disconnected = disconnects(m_devices.friendPath);

    // Only the engine may cancel a download.
    QDBusMessage foreign = QDBusMessage::createMethodCall(
        QStringLiteral("com.vinta.obexservice.transfer"), QStringLiteral("/com/vinta/obexservice/transfer"),
        QStringLiteral("com.vinta.obexservice.transfer"), QStringLiteral("cancelTransfer"));
    foreign.setArguments({1});
    QDBusPendingCall refused = stranger().asyncCall(foreign);
    EXPECT_EQ(finished(refused), "org.freedesktop.DBus.Error.AccessDenied");

    QDBusMessage cancel = QDBusMessage::createMethodCall(
        QString::fromStdString(EngineService), QStringLiteral("/org/tuvo/transferengine"),
        QStringLiteral("ru.zyl.Talvor.StandIn.TransferEngineControl"), QStringLiteral("cancelDownload"));
    cancel.setArguments({1});
    QDBusPendingCall cancelled = QDBusConnection::sessionBus().asyncCall(cancel);
    EXPECT_EQ(finished(cancelled), "");
    EXPECT_TRUE(spinUntil([&] {
        return mockCalls(QDBusConnection::sessionBus(), ObexService, transfer, QStringLiteral("Cancel")) == 1;
    })) << "the transfer was not cancelled at the daemon";
    EXPECT_TRUE(spinUntil([&] { return disconnects(m_devices.friendPath) > disconnected; }))
        << "the device was not disconnected";

    m_root.write("song.mp3", "partial");
    setTransfer(transfer, QStringLiteral("error"), 2);
    EXPECT_EQ(json::serialize(waitForEngine("finishTransfer", 1)[0]), R"([1,5,""])");
    EXPECT_FALSE(fs::exists(m_root / "song.mp3")) << "the partial file is removed";
}

TEST_F(ObexTransferManagerTest, TemporaryFolderGivesUpOnlyOwnRegularFiles)
{
    const bool root = ::geteuid() == 0;
    start();
    struct Case {
        const char *name;
        const char *kind;
        int engineStatus;
    };
    int downloads = 0;
    for (const Case &c :
         {Case{"own.txt", "own file", 4}, Case{"link.txt", "link", 5}, Case{"theirs.txt", "other user's", 5}}) {
        if (std::string(c.kind) == "other user's" && !root)
            continue;
        const fs::path secret = m_home.write(std::string("secret-") + c.name, "secret");
        const fs::path temporary = m_home / "tmp" / c.name;
        if (std::string(c.kind) == "link") {
            fs::create_symlink(secret, temporary);
        } else {
            m_home.write(fs::path("tmp") / c.name, "data");
            if (std::string(c.kind) == "other user's") {
                ASSERT_EQ(::chown(temporary.c_str(), 65534, 65534), 0);
            }
        }
        auto [transfer, error] = pushAnswered(FriendAddress, QString::fromLatin1(c.name), QStringLiteral("text/plain"));
        ASSERT_EQ(error, "") << c.kind;
        ++downloads;
        // The daemon wrote into the temporary folder, not the session's.
        setTransfer(transfer, QStringLiteral("complete"), 10);
        const auto finishes = waitForEngine("finishTransfer", downloads);
        EXPECT_EQ(finishes.back()[1].to_number<int>(), c.engineStatus) << c.kind;
        const bool moved = fs::exists(m_home / "Documents" / c.name);
        EXPECT_EQ(moved, c.engineStatus == 4) << c.kind;
        EXPECT_EQ(fs::exists(fs::symlink_status(temporary)), c.engineStatus != 4) << c.kind;
        ASSERT_TRUE(spinUntil([&] { return m_manager->transferCount() == 0; }));
    }
    EXPECT_EQ(m_home.read("secret-link.txt"), "secret");
}

TEST_F(ObexTransferManagerTest, EngineHearsOfEachStepOnceAndNothingBeforeItsId)
{
    // The manager called as the scene hands on the agent's calls, on a session that the daemon had
    // before the manager started.
    const QString session = ObexMock::call(QStringLiteral("AddPushSession"),
                                           {FriendAddress, QString::fromStdString(m_root.path().string())})
                                .value(0)
                                .value<QDBusObjectPath>()
                                .path();
    start();
    const QString empty = session + QStringLiteral("/empty");
    const QString negative = session + QStringLiteral("/negative");
    const QString ten = session + QStringLiteral("/ten");
    m_manager->newTransferRequest(empty, session, QStringLiteral("empty.txt"), QStringLiteral("text/plain"), 0, false);
    m_manager->newTransferRequest(negative, session, QStringLiteral("neg.txt"), QStringLiteral("text/plain"), -7,
                                  false);
    m_manager->newTransferRequest(ten, session, QStringLiteral("ten.txt"), QStringLiteral("text/plain"), 10, false);
    ASSERT_TRUE(spinUntil([&] { return m_asked->size() == 3; })) << "the engine's ids did not arrive";

    for (const QString &path : {empty, negative}) {
        for (const int status : {1, 2, 1})
            m_manager->transferStatusChanged(path, status);
        m_manager->transferProgressChanged(path, QVariant(5.0));
    }
    m_manager->transferProgressChanged(ten, QVariant(5.0)); // a number from QML arrives as a double
    m_manager->transferProgressChanged(ten, QVariant(QStringLiteral("many")));
    for (const int status : {0, 5})
        m_manager->transferStatusChanged(ten, status);
    EXPECT_EQ(m_manager->transferCount(), 3) << "active, suspended, queued and unknown transfers stay";

    // Complete before the engine answered: the file stays where the daemon put it, the engine hears
    // nothing after the registration.
    m_engine->pause();
    const QString early = session + QStringLiteral("/early");
    m_manager->newTransferRequest(early, session, QStringLiteral("early.txt"), QString(), 4, true);
    m_root.write("early.txt", "data");
    m_manager->transferStatusChanged(early, 3);
    EXPECT_EQ(m_manager->transferCount(), 3);
    m_engine->resume();

    EXPECT_EQ(waitForEngine("createDownload", 4).size(), 4u);
    const auto starts = waitForEngine("startTransfer", 2);
    EXPECT_EQ(json::serialize(json::array{starts[0][0], starts[1][0]}), "[1,2]")
        << "each started once, not again after a suspension";
    const auto progress = waitForEngine("updateTransferProgress", 4);
    ASSERT_EQ(progress.size(), 4u);
    std::vector<std::pair<int, double>> reported;
    for (const json::array &args : progress)
        reported.emplace_back(args[0].to_number<int>(), args[1].to_number<double>());
    // No ratio for the sizes 0 and -7; a count that is no number counts as 0.
    EXPECT_EQ(reported, (std::vector<std::pair<int, double>>{{1, -1.0}, {2, -1.0}, {3, 0.5}, {3, 0.0}}));
    EXPECT_EQ(m_engine->records().size(), 10u);
    EXPECT_EQ(m_root.read("early.txt"), "data");
}

/// The agent program alone, answered by the user interface's stand-in in its "obex" mode.
TEST_F(ObexProgramTest, AgentProgramTakesTheUserInterfacesAnswer)
{
    TestSupport::StandIn ui("bluetooth-ui-standin", m_devices.session.sessionBus(), "com.vinta.obex",
                            R"({"mode": "obex", "answers": {"authorizePush": {"accept": true}}})");
    startAgentProgram();
    auto [transfer, call] = push(StrangerAddress, QStringLiteral("film.mp4"), QStringLiteral("video/mp4"), 5ull << 30);
    ASSERT_EQ(finished(call), "");
    EXPECT_EQ(QDBusPendingReply<QString>(call).value(), QStringLiteral("film.mp4"));
    const json::array announced = ui.waitForRecords(1)[0].at("args").as_array();
    EXPECT_EQ(json::serialize(announced[0]), '"' + transfer.toStdString() + '"');
    EXPECT_EQ(json::serialize(json::array(announced.begin() + 2, announced.end())),
              R"(["film.mp4","video/mp4",1073741824,false])");
}

/// The transfer program itself, with its scene laid over its fixed place in /usr/share.
class TransferProgramTest : public ObexProgramTest {
protected:
    void SetUp() override
    {
        ObexProgramTest::SetUp();
        if (const std::string refused = m_mounts.overlay({"/usr/share"}); !refused.empty())
            GTEST_SKIP() << refused;
        fs::remove_all("/usr/share/ru.talvoros.beamdesk");
        fs::create_directories("/usr/share/ru.talvoros.beamdesk/qml");
        fs::copy_file(BEAMDESK_SCENE, "/usr/share/ru.talvoros.beamdesk/qml/main.qml");
        startEngine();
        TestSupport::ProcessOptions options;
        options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", m_devices.session.systemBus()},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"QT_QUICK_BACKEND", "software"}};
        const std::string log = (m_home / "beamdesk.log").string();
        m_program =
            std::make_unique<TestSupport::Process>(std::vector<std::string>{BEAMDESK_PROGRAM}, options, log, log);
        ASSERT_TRUE(TestSupport::waitForNameOwner(m_devices.session.sessionBus(), "com.vinta.obex"))
            << m_home.read("beamdesk.log");
        ASSERT_TRUE(TestSupport::waitForNameOwner(m_devices.session.sessionBus(), "com.vinta.obexservice.transfer"));
    }

    void TearDown() override
    {
        m_program.reset();
        ObexProgramTest::TearDown();
    }

    TestSupport::OverlayMounts m_mounts;
    std::unique_ptr<TestSupport::Process> m_program;
};

TEST_F(TransferProgramTest, ProgramAsksAboutAStrangersFileAndFilesATrustedDevicesFile)
{
    startAgentProgram();

    // An untrusted device's file: the scene asks; the daemon gives up waiting and the download fails.
    auto [asked, question] = push(StrangerAddress, QStringLiteral("ask.mp4"), QStringLiteral("video/mp4"), 4);
    waitForEngine("createDownload", 1);
    QDBusPendingCall cancelled = ObexMock::callAgent(AgentService, QStringLiteral("Cancel"));
    EXPECT_EQ(finished(cancelled), "");
    EXPECT_EQ(json::serialize(waitForEngine("finishTransfer", 1)[0]), R"([1,5,""])");
    ASSERT_TRUE(m_program->running()) << m_home.read("beamdesk.log");

    auto [transfer, call] = push(FriendAddress, QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 4);
    ASSERT_EQ(finished(call), "");
    m_root.write("clip.mp4", "clip");
    setTransfer(transfer, QStringLiteral("active"), 2);
    setTransfer(transfer, QStringLiteral("complete"), 4);
    EXPECT_EQ(json::serialize(waitForEngine("finishTransfer", 2)[1]), R"([2,4,""])");
    EXPECT_EQ(m_home.read("Videos/clip.mp4"), "clip");
}

// A stranger's flood of large calls, answered at once, leaves the program serving: asking the bus
// who owns the agent's name for each call held the program's thread while the calls behind it
// filled what the bus library reads ahead, and its reading never resumed.
TEST_F(TransferProgramTest, FloodOfAStrangersLargeCallsLeavesTheProgramServing)
{
    QDBusMessage announce =
        QDBusMessage::createMethodCall(QStringLiteral("com.vinta.obex"), QStringLiteral("/agent_ui"),
                                       QStringLiteral("com.vinta.obex"), QStringLiteral("authorizePush"));
    // More than libdbus reads ahead (63 MiB) is on its way when the first call is refused. Each call
    // is refused, or turned away at once while the stranger's calls hold too much.
    announce.setArguments({QString(1 << 20, QLatin1Char('a')), QString(), QString(), QString(), 10, true});
    std::map<std::string, int> answers = flood(announce, 160);
    EXPECT_EQ(answers["org.freedesktop.DBus.Error.AccessDenied"] + answers["org.freedesktop.DBus.Error.LimitsExceeded"],
              160)
        << m_home.read("beamdesk.log");
    QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("com.vinta.obex"), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    QDBusPendingCall pinged = QDBusConnection::sessionBus().asyncCall(ping, 10000);
    EXPECT_EQ(finished(pinged), "");
}

} // namespace
} // namespace BluetoothTests
