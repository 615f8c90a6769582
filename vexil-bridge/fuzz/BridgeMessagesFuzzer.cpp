// Bytes as one connection of the bridge sends them, in reads whose sizes the first byte chooses.
// Framing, the check for repeated member names, parsing and dispatch by name must take any of them
// without fault; every message handed on must be a document that Qt reads with as many members as
// the check counted (fewer would mean Qt merged names that the check let through, and leaked), and
// the check must never refuse a text that Qt accepts.
#include "IBridgePlatform.h"
#include "ITransportClient.h"
#include "ITransportServer.h"
#include "InvokeByName.h"
#include "JsonCheck.h"
#include "MemoryClient.h"
#include "MessageRouting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>

namespace {

class FuzzServer : public ITransportServer {
public:
    FuzzServer()
        // Small limits, so that inputs of a few kilobytes reach them too.
        : ITransportServer(nullptr, std::make_shared<TransportBudget>(TransportLimits{4, 3000, 6000}))
    {
    }
    void start() override {}
};

/// Every command slot of the interface, doing nothing: dispatch is under test, not the commands.
class FuzzPlatform : public IBridgePlatform {
public:
    void appConnect(ITransportClient *, const QString &) override {}
    void appReply(ITransportClient *, const QByteArray &) override {}
    void removeClient(ITransportClient *) override {}
    void initializeCommand(ITransportClient *, const QString &) override {}
    void appConnectCommand(ITransportClient *) override {}
    void appDisconnectCommand(ITransportClient *, bool) override {}
    void startActivityCommand(ITransportClient *, const QString &, const QVariantList &) override {}
    void installAppCommand(ITransportClient *, const QString &) override {}
    void activateAppCommand(ITransportClient *, const QString &) override {}
    void terminateAppCommand(ITransportClient *, const QString &) override {}
    void removeAppCommand(ITransportClient *, const QString &) override {}
    void isAppInstalledCommand(ITransportClient *, const QString &) override {}
    void queryAppStateCommand(ITransportClient *, const QString &) override {}
    void pushFileCommand(ITransportClient *, const QString &, const QString &) override {}
    void pullFileCommand(ITransportClient *, const QString &) override {}
    void lockCommand(ITransportClient *, double) override {}
    void unlockCommand(ITransportClient *) override {}
    void isLockedCommand(ITransportClient *) override {}
    void launchAppCommand(ITransportClient *) override {}
    void closeAppCommand(ITransportClient *) override {}
    void getCurrentContextCommand(ITransportClient *) override {}
    void getDeviceTimeCommand(ITransportClient *, const QString &) override {}
    void setNetworkConnectionCommand(ITransportClient *, double) override {}
    void getNetworkConnectionCommand(ITransportClient *) override {}
    void resetCommand(ITransportClient *) override {}
    void mobileShakeCommand(ITransportClient *) override {}
    void getSettingsCommand(ITransportClient *) override {}
    void getContextsCommand(ITransportClient *) override {}
    void getCurrentPackageCommand(ITransportClient *) override {}
    void toggleLocationServicesCommand(ITransportClient *) override {}
    void openNotificationsCommand(ITransportClient *) override {}
    void getGeoLocationCommand(ITransportClient *) override {}
    void getLogTypesCommand(ITransportClient *) override {}
    void getLogCommand(ITransportClient *, const QString &) override {}
    void setGeoLocationCommand(ITransportClient *, const QVariant &) override {}
    void startRecordingScreenCommand(ITransportClient *, const QVariant &) override {}
    void stopRecordingScreenCommand(ITransportClient *, const QVariant &) override {}
    void executeCommand(ITransportClient *, const QString &, const QVariant &) override {}
    void executeAsyncCommand(ITransportClient *, const QString &, const QVariant &) override {}
    void getTimeoutsCommand(ITransportClient *) override {}
    void getStatusCommand(ITransportClient *) override {}
};

qsizetype membersOf(const QJsonValue &value)
{
    qsizetype members = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        members = object.size();
        for (const QJsonValue &member : object)
            members += membersOf(member);
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            members += membersOf(element);
    }
    return members;
}

qsizetype membersOf(const QJsonDocument &document)
{
    return document.isObject() ? membersOf(QJsonValue(document.object())) : membersOf(QJsonValue(document.array()));
}

/// What Qt makes of a text that the check let through must agree with the check.
void compareWithQt(const QByteArray &text, JsonCheck::Verdict verdict, qsizetype members)
{
    // A repeated name must never reach Qt's parser: it would leak.
    if (verdict == JsonCheck::Verdict::DuplicateKey)
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return;
    if (verdict == JsonCheck::Verdict::NotJson || membersOf(document) != members)
        std::abort();
}

void dispatch(MemoryClient *client, FuzzPlatform *platform, const QByteArray &message, const QJsonDocument &document)
{
    qsizetype members = 0;
    if (JsonCheck::check(message, &members) != JsonCheck::Verdict::Document || membersOf(document) != members)
        std::abort();
    const MessageRouting::Route route = MessageRouting::route(message, document);
    if (route.kind == MessageRouting::Kind::Announcement)
        route.announcement.value(QLatin1String("appName")).toString();
    if (route.kind == MessageRouting::Kind::Command)
        invokeByName(client, platform, route.action.toUtf8() + "Command", route.params);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        qRegisterMetaType<ITransportClient *>("ITransportClient*");
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    const QByteArray stream(reinterpret_cast<const char *>(data) + 1, int(size - 1));

    qsizetype members = 0;
    const JsonCheck::Verdict verdict = JsonCheck::check(stream, &members);
    compareWithQt(stream, verdict, members);

    FuzzPlatform platform;
    MemoryClient client;
    FuzzServer server;
    server.addClient(&client);
    QObject::connect(&server, &ITransportServer::commandReceived,
                     [&](ITransportClient *, const QByteArray &message, const QJsonDocument &document) {
                         dispatch(&client, &platform, message, document);
                     });
    // Reads of 1 to 16 bytes, or the whole stream at once.
    const int step = data[0] % 17;
    for (int at = 0; at < stream.size(); at += step == 0 ? stream.size() : step)
        client.feed(stream.mid(at, step == 0 ? stream.size() : step));
    return 0;
}
