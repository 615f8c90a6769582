#include "bluetooth-ui/ObexUiService.h"

#include "bluetooth-ui/BluetoothUiService.h"
#include "standin/Settings.h"

#include <cstdio>

namespace Platform {

/// The OBEX push agent as the user interface answers it.
class ObexUiService::Agent final : public sdbus::ProxyInterfaces<ru::talvoros::bluetoothobexagent_proxy> {
public:
    explicit Agent(sdbus::IConnection &connection)
        : ProxyInterfaces(connection, "ru.talvoros.bluetoothobexagent", "/bluetoothobexagent")
    {
        registerProxy();
    }
    ~Agent() { unregisterProxy(); }
};

namespace {

std::optional<bool> acceptOf(const StandIn::Settings &settings)
{
    const boost::json::value *answers = settings.find(BluetoothUiService::AnswersKey);
    if (!answers)
        return std::nullopt;
    const char *const shape = "\"answers\" must be {\"authorizePush\": {\"accept\": true or false}} in obex mode";
    if (!answers->is_object())
        throw StandIn::SettingsError(shape);
    for (const auto &[member, answer] : answers->as_object()) {
        if (member != "authorizePush" || !answer.is_object() || !answer.as_object().contains("accept") ||
            !answer.as_object().at("accept").is_bool())
            throw StandIn::SettingsError(shape);
        return answer.as_object().at("accept").as_bool();
    }
    return std::nullopt;
}

} // namespace

ObexUiService::ObexUiService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_loop(host.loop)
    , m_methods(getObject(), com::vinta::obex_adaptor::INTERFACE_NAME, host,
                {{"authorizePush", StandIn::ReplyType::None},
                 {"transferProgressChanged", StandIn::ReplyType::None},
                 {"transferStatusChanged", StandIn::ReplyType::None},
                 {"pendingTransferCanceled", StandIn::ReplyType::None}})
    , m_accept(acceptOf(host.settings))
    , m_agent(std::make_unique<Agent>(host.connection))
{
    registerAdaptor();
}

ObexUiService::~ObexUiService()
{
    unregisterAdaptor();
}

void ObexUiService::authorizePush(sdbus::Result<> &&result, std::string transferPath, std::string sessionPath,
                                  std::string fileName, std::string fileType, int32_t fileSize, bool autoAccept)
{
    m_methods.serve(std::move(result), "authorizePush",
                    {transferPath, sessionPath, fileName, fileType, fileSize, autoAccept});
    if (!m_accept)
        return;
    m_loop.schedule(std::chrono::milliseconds(0), [this, transferPath, accept = *m_accept] {
        try {
            m_agent->replyToObexAgentRequest(transferPath, accept);
        } catch (const sdbus::Error &e) {
            std::fprintf(stderr, "bluetooth-ui-standin: answering push %s failed: %s\n", transferPath.c_str(),
                         e.getMessage().c_str());
        }
    });
}

void ObexUiService::transferProgressChanged(sdbus::Result<> &&result, std::string transferPath, uint64_t transferred)
{
    m_methods.serve(std::move(result), "transferProgressChanged", {transferPath, transferred});
}

void ObexUiService::transferStatusChanged(sdbus::Result<> &&result, std::string transferPath, int32_t status)
{
    m_methods.serve(std::move(result), "transferStatusChanged", {transferPath, status});
}

void ObexUiService::pendingTransferCanceled(sdbus::Result<> &&result, std::string transferPath)
{
    m_methods.serve(std::move(result), "pendingTransferCanceled", {transferPath});
}

} // namespace Platform
