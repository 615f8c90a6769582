#include "HomescreenServicesFixtures.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <filesystem>
#include <gtest/gtest.h>

namespace HomescreenTests {
SandboxDaemonTest::SandboxDaemonTest()
{
    std::filesystem::create_directories(dir / "home/applications");
    std::filesystem::create_directories(dir / "usr/applications");
}

void SandboxDaemonTest::startDaemon(const std::string &config)
{
    daemon = std::make_unique<TestSupport::StandIn>("kestjaild-standin", systemAddress(), "org.kestraneos.kestjaild1",
                                                    config);
}

std::vector<boost::json::array> SandboxDaemonTest::calls(const std::string &member) const
{
    std::vector<boost::json::array> found;
    for (const auto &record : daemon->records()) {
        if (record.at("member").as_string() == member)
            found.push_back(record.at("args").as_array());
    }
    return found;
}

void SandboxDaemonTest::control(const QString &method, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kestraneos.kestjaild1"), QStringLiteral("/org/kestraneos/kestjaild1"),
        QStringLiteral("ru.zyl.Talvor.StandIn.KestjaildControl"), method);
    call << name;
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

QString SandboxDaemonTest::desktopFile(const std::string &relative, const std::string &content) const
{
    return QString::fromStdString(dir.write(relative, content).string());
}

QString SandboxDaemonTest::application(const std::string &name, bool sandboxed, const std::string &type) const
{
    std::string content = "[Desktop Entry]\nType=" + type + "\nName=" + name + "\nExec=/usr/bin/touch " +
                          (dir / ("ran-" + name)).string() + " %F\n";
    if (sandboxed)
        content += "[X-Kestjail]\nOrganizationName=org.example\nApplicationName=" + name + "\n";
    return desktopFile("apps/org.example." + name + ".desktop", content);
}

bool SandboxDaemonTest::ran(const std::string &name) const
{
    return std::filesystem::exists(dir / ("ran-" + name));
}

} // namespace HomescreenTests
