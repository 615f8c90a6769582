#pragma once

#include "standin/Host.h"

#include <memory>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>

namespace Platform {

/// The home screen's window model: records which running application was asked to start.
class WindowModelService final {
public:
    static constexpr const char *ObjectPath = "/WindowModel";
    static constexpr const char *InterfaceName = "local.Glimmark.WindowModel";

    explicit WindowModelService(const StandIn::Host &host);
    ~WindowModelService();

private:
    StandIn::Recorder &m_recorder;
    std::unique_ptr<sdbus::IObject> m_object;
};

} // namespace Platform
