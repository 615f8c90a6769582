#pragma once

#include "DeviceInfoModel.h"
#include "support/PrivateBus.h"
#include "support/StandIn.h"

#include <QStringList>
#include <memory>
#include <string>

namespace DevfactsdTests {

/// The device model name the tests' specification files key their entry by.
inline const char *const TestModel = "Zyl Phone 5";
inline constexpr quint64 GiB = 1073741824ULL;

/// A private system bus for the test process, made once (Qt keeps its first system bus), with the
/// device model name set for the settings library.
class DeviceInfoSession {
public:
    static DeviceInfoSession &get();
    const std::string &systemBus() const { return m_system.address(); }

    /// The device-information stand-in on that bus with `config` (JSON); stops with the object.
    std::unique_ptr<TestSupport::StandIn> startService(const std::string &config) const;
    /// Calls a method of the stand-in's test control (without arguments, or with one boolean).
    void control(const QString &method, const QVariantList &arguments = {}) const;

private:
    DeviceInfoSession();
    TestSupport::PrivateBus m_system{"devfactsd-system"};
};

/// Collects Qt's log messages while it lives.
class MessageCatcher {
public:
    MessageCatcher();
    ~MessageCatcher();
    static inline QStringList messages;

private:
    static void collect(QtMsgType, const QMessageLogContext &, const QString &message);
    QtMessageHandler m_previous;
};

} // namespace DevfactsdTests
