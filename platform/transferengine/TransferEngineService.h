#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <map>
#include <org.tuvo.transferengine_adaptor.h>
#include <ru.zyl.Talvor.StandIn.TransferEngineControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

namespace Platform {

/// The platform's transfer engine: records every call, gives each download the next id (1, 2, …)
/// unless an error is scripted, and on a test's request calls a download's cancel method as the
/// engine does when the user cancels it in the transfers view.
class TransferEngineService final
    : public sdbus::AdaptorInterfaces<org::tuvo::transferengine_adaptor,
                                      ru::zyl::Talvor::StandIn::TransferEngineControl_adaptor> {
public:
    static constexpr const char *BusName = "org.tuvo.transferengine";
    static constexpr const char *ObjectPath = "/org/tuvo/transferengine";

    explicit TransferEngineService(const StandIn::Host &host);
    ~TransferEngineService();

private:
    struct Callback {
        std::vector<std::string> endpoint; ///< service, object path, interface
        std::string cancelMethod;
    };

    void createDownload(sdbus::Result<int32_t> &&result, std::string displayName, std::string applicationIcon,
                        std::string serviceIcon, std::string filePath, std::string mimeType, int64_t expectedFileSize,
                        std::vector<std::string> callback, std::string cancelMethod,
                        std::string restartMethod) override;
    void startTransfer(sdbus::Result<> &&result, int32_t transferId) override;
    void updateTransferProgress(sdbus::Result<> &&result, int32_t transferId, double progress) override;
    void finishTransfer(sdbus::Result<> &&result, int32_t transferId, int32_t status, std::string reason) override;

    void cancelDownload(const int32_t &transferId) override;

    sdbus::IConnection &m_connection;
    StandIn::ScriptedMethods m_methods;
    std::map<int32_t, Callback> m_downloads;
    int32_t m_lastId = 0;
};

} // namespace Platform
