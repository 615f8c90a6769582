#include "tests/WicketWorld.h"

#include "support/OverlayMounts.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace WicketTest {
namespace {

// A refused step fills refusal and ends the set-up, so bus stays null unless the mounts worked.
struct World {
    // The namespace is entered before Qt starts its D-Bus thread, which must see it too.
    explicit World(const std::vector<fs::path> &moreOverlays)
    {
        if (::getuid() != 0) {
            refusal = "root, for a mount namespace";
            return;
        }
        std::vector<fs::path> overlays{"/run"};
        overlays.insert(overlays.end(), moreOverlays.begin(), moreOverlays.end());
        refusal = mounts.overlay(overlays);
        if (!refusal.empty())
            return;
        // Made after the overlay, so the mount point lands in the overlay and not in the machine's
        // own /run; the bind needs an existing target.
        fs::create_directories("/run/wicketd");
        refusal = mounts.bind(socketFolder.path(), "/run/wicketd");
        if (!refusal.empty())
            return;
        bus = std::make_unique<TestSupport::PrivateBus>("wicket-system");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
    }

    TestSupport::OverlayMounts mounts;
    TestSupport::TempDir socketFolder{"wicketd-socket"};
    std::unique_ptr<TestSupport::PrivateBus> bus;
    std::string refusal;
};

World &world(const std::vector<fs::path> &moreOverlays = {})
{
    static World instance(moreOverlays);
    return instance;
}

} // namespace

std::string prepareWorld(const std::vector<fs::path> &moreOverlays)
{
    return world(moreOverlays).refusal;
}

std::string systemBusAddress()
{
    // Needs an earlier prepareWorld that returned empty, as bus is null after a refusal.
    return world().bus->address();
}

void WicketdFixture::SetUp()
{
    if (const auto refused = prepareWorld(); !refused.empty())
        GTEST_SKIP() << "needs " << refused;
    startDaemon(initialConfig());
}

void WicketdFixture::TearDown()
{
    daemon.reset();
}

void WicketdFixture::startDaemon(const std::string &config)
{
    daemon.reset();
    daemon =
        std::make_unique<TestSupport::StandIn>("wicketd-standin", systemBusAddress(), "ru.zyl.AuthService", config);
    daemonAddress = QDBusConnection::systemBus().interface()->serviceOwner(QStringLiteral("ru.zyl.AuthService"));
    ASSERT_FALSE(daemonAddress.isEmpty());
}

void WicketdFixture::control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(daemonAddress, QStringLiteral("/ru/zyl/AuthService"),
                                                       QStringLiteral("ru.zyl.Talvor.StandIn.WicketdControl"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    // A failed assertion returns from control only; the calling test body runs on.
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

std::vector<boost::json::object> WicketdFixture::calls(const std::string &member) const
{
    std::vector<boost::json::object> result;
    for (auto &record : daemon->records()) {
        if (record.at("member").as_string() == member)
            result.push_back(std::move(record));
    }
    return result;
}

} // namespace WicketTest
