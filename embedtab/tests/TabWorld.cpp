#include "tests/TabWorld.h"

#include "embedtabbase.h"

#include "support/OverlayMounts.h"
#include "support/PrivateBus.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QMutex>
#include <QQuickWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TabTest {
namespace {

struct World {
    World()
    {
        // The address must be in the environment before anything first uses Qt's system bus,
        // because Qt connects once and keeps that connection.
        bus = std::make_unique<TestSupport::PrivateBus>("embedtab-system");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
        // The tests' windows are never looked at; the software scene graph needs no GPU.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        if (::getuid() != 0) {
            refusal = "root, for a mount namespace";
            return;
        }
        refusal = mounts.overlay({"/usr/libexec"});
        if (!refusal.empty())
            return;
        fs::remove(ProgramPath.toStdString());
        fs::create_symlink(EMBEDTAB_STANDIN, ProgramPath.toStdString());
    }

    TestSupport::OverlayMounts mounts;
    std::unique_ptr<TestSupport::PrivateBus> bus;
    std::string refusal;
};

// Built on the first call; later calls return the same world, including its refusal.
World &world()
{
    static World instance;
    return instance;
}

// Qt runs a message handler in the thread that logs, so the shared lines need a lock.
QMutex logMutex;
QStringList capturedLines;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "lib.embedtab") == 0) {
        QMutexLocker lock(&logMutex);
        capturedLines << message;
    }
    // Debug messages are captured but not printed; the others still reach the earlier handler.
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

} // namespace

std::string prepareWorld()
{
    return world().refusal;
}

std::string systemBusAddress()
{
    return world().bus->address();
}

// Only one capture may exist at a time: a second would clear the first one's lines and store
// captureMessage as its own previous handler.
LogCapture::LogCapture()
{
    QMutexLocker lock(&logMutex);
    capturedLines.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    return capturedLines;
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker lock(&logMutex);
    int found = 0;
    for (const QString &line : capturedLines)
        found += line.contains(text) ? 1 : 0;
    return found;
}

void TabFixture::SetUp()
{
    if (const auto refused = prepareWorld(); !refused.empty())
        GTEST_SKIP() << "needs " << refused;
    configure("{}");
}

void TabFixture::TearDown()
{
    qunsetenv("EMBEDTAB_STANDIN_CONFIG");
}

void TabFixture::configure(const std::string &config)
{
    QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(config)).object();
    // Added to every configuration, so calls() finds the record. The program inherits the
    // environment when it starts, so a change counts from the next start; the record stays the
    // same file across runs.
    object.insert(QStringLiteral("record"), QString::fromStdString((dir / "calls.jsonl").string()));
    const auto file = dir.write("standin.json", QJsonDocument(object).toJson().toStdString());
    qputenv("EMBEDTAB_STANDIN_CONFIG", QByteArray::fromStdString(file.string()));
}

QList<QJsonObject> TabFixture::calls(const QString &member) const
{
    QFile file(QString::fromStdString((dir / "calls.jsonl").string()));
    QList<QJsonObject> result;
    // No file yet means that nothing was recorded, which is an empty result and not a failure.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // A blank or half-written line parses to an empty object and is left out; waitForCalls()
        // reads the file again on its next try.
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        if (call.value(QStringLiteral("member")).toString() == member)
            result << call;
    }
    return result;
}

bool TabFixture::waitForCalls(const QString &member, int count) const
{
    return spinUntil([&] { return calls(member).size() >= count; });
}

QString TabFixture::socketFolder(const EmbedTabBase &tab)
{
    const auto *watcher = tab.findChild<QFileSystemWatcher *>();
    // Empty until open() has begun a start, because the folder is not watched before.
    return watcher && !watcher->directories().isEmpty() ? watcher->directories().first() : QString();
}

void TabFixture::emitFromProgram(const EmbedTabBase &tab, const QString &member, const QVariantList &arguments)
{
    // A name of its own keeps this second connection apart from the library's, which would
    // otherwise be returned or closed here.
    const QString name = QStringLiteral("embedtab-test-control");
    QDBusConnection control =
        QDBusConnection::connectToPeer(QStringLiteral("unix:path=%1/dbus_socket").arg(socketFolder(tab)), name);
    ASSERT_TRUE(control.isConnected()) << control.lastError().message().toStdString();
    QDBusMessage call = QDBusMessage::createMethodCall(QString(), QStringLiteral("/"),
                                                       QStringLiteral("ru.zyl.Talvor.StandIn.EmbedTabControl"),
                                                       QStringLiteral("EmitSignal"));
    call.setArguments({member, QVariant(arguments)});
    const QDBusMessage reply = control.call(call);
    QDBusConnection::disconnectFromPeer(name);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

} // namespace TabTest
