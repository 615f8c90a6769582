#pragma once

#include "standin/Host.h"
#include "standin/Script.h"

#include <memory>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>

namespace Platform {

/// The document portal: records the file names behind the descriptors it gets and answers one
/// document id per descriptor ("doc1", "doc2", ... across calls, or a scripted list) and the
/// "mountpoint" of its configuration ("/run/user/documents" by default; JSON null sends none).
class DocumentPortalService final {
public:
    static constexpr const char *BusName = "org.freedesktop.portal.Documents";
    static constexpr const char *ObjectPath = "/org/freedesktop/portal/documents";
    static constexpr const char *InterfaceName = "org.freedesktop.portal.Documents";
    static constexpr const char *MountPointKey = "mountpoint";

    explicit DocumentPortalService(const StandIn::Host &host);
    ~DocumentPortalService();

private:
    void serve(sdbus::MethodCall call);

    StandIn::EventLoop &m_loop;
    StandIn::Recorder &m_recorder;
    StandIn::Script m_script;
    const boost::json::value *m_mountPoint;
    int m_nextDocument = 1;
    std::unique_ptr<sdbus::IObject> m_object;
};

} // namespace Platform
