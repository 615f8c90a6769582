#pragma once

#include "RuntimeBuses.h"
#include "support/StandIn.h"

#include <QDBusConnection>
#include <QVariantList>
#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <vector>

namespace SysheraldTest {

/// The platform services' names the device-state tests speak to.
namespace Names {
inline const QString Dsme = QStringLiteral("com.halvik.dsme");
inline const QString DsmePath = QStringLiteral("/com/halvik/dsme/signal");
inline const QString DsmeInterface = QStringLiteral("com.halvik.dsme.signal");
inline const QString ThermalManager = QStringLiteral("com.halvik.thermalmanager");
inline const QString ThermalPath = QStringLiteral("/com/halvik/thermalmanager");
inline const QString Mce = QStringLiteral("com.halvik.mce");
} // namespace Names

/// The notifiers on the process-wide private buses, with the notification server's stand-in owning
/// both of its names on the session bus and the English catalogue installed.
class NotifierTest : public RuntimeBusTest {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    /// The generic signal source playing a platform service, owning `name` on the system bus, or the
    /// session bus with `session`.
    static std::unique_ptr<TestSupport::StandIn> source(const std::string &name, const std::string &objects = "[]",
                                                        const std::string &methods = "{}", bool session = false);
    /// Has the source that owns `service` emit the signal.
    static void emitFrom(const QString &service, const QString &path, const QString &interface, const QString &member,
                         const QVariantList &arguments, bool session = false);

    /// What the server received of `member`, oldest first.
    std::vector<boost::json::object> calls(const std::string &member) const;
    /// Waits until the server received `count` calls of `member`; they are returned.
    std::vector<boost::json::object> waitForCalls(const std::string &member, std::size_t count) const;

    std::unique_ptr<TestSupport::StandIn> server;
};

/// The body of a recorded Notify call.
std::string body(const boost::json::object &notify);
/// A hint of a recorded Notify call.
const boost::json::value &hint(const boost::json::object &notify, const char *key);

} // namespace SysheraldTest
