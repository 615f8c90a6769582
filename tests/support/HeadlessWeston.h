#pragma once

#include "support/Process.h"
#include "support/TempDir.h"

#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

/// A weston compositor on the headless backend with the kiosk shell and the home screen's helper
/// module (platform/homescreen-helpers), on a private XDG_RUNTIME_DIR, for Wayland clients under
/// test: it reads back the requests the module logged and sends the module commands.
class HeadlessWeston {
public:
    /// Starts weston with the module at that path, the managers at those versions ("L,S,T"), and
    /// waits until both its Wayland socket and the module's control socket take connections;
    /// throws std::runtime_error with weston's log when it does not come up.
    explicit HeadlessWeston(const std::string &modulePath, const std::string &versions = "3,2,3");
    HeadlessWeston(const HeadlessWeston &) = delete;
    HeadlessWeston &operator=(const HeadlessWeston &) = delete;
    ~HeadlessWeston();

    /// XDG_RUNTIME_DIR and WAYLAND_DISPLAY for clients.
    std::string runtimeDir() const { return m_runtime.path().string(); }
    const std::string &socketName() const { return m_socketName; }

    /// Every request the module logged so far, in order, one JSON object each.
    std::vector<boost::json::object> requests() const;
    /// Sends one command to the module and returns its answer ({"ok": true} or with "error").
    boost::json::object command(const boost::json::object &command);
    /// What weston logged so far.
    std::string westonLog() const;

private:
    TempDir m_runtime;
    std::string m_socketName = "wayland-helpers";
    std::unique_ptr<Process> m_weston;
    int m_control = -1;
};

} // namespace TestSupport
