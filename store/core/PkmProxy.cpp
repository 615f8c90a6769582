/*
 * Turns the package manager's D-Bus interface into plain calls and callbacks. A request builds a
 * method call and passes it to call(), which waits for the answer in one of two ways, depending on
 * whether the calling thread is just then delivering a signal. Signals go the other way: deliver()
 * reads the argument, takes m_deliveryMutex, copies the handler list under m_handlersMutex and
 * runs the copy on the event thread. A thread-local flag set during delivery ties the two
 * together, so that a handler can make calls of its own.
 */
#include "PkmProxy.h"

#include "foundation/Error.h"
#include "common/Log.h"

#include <caller/SdbusCallers.h>
#include <future>
#include <sdbus-c++/sdbus-c++.h>
#include <variant>

namespace Core {
namespace {

constexpr const char *ServiceName = "ru.zyl.PKM";
constexpr const char *ObjectPath = "/ru/zyl/PKM";
constexpr const char *Interface = "ru.zyl.PKM";

using Options = std::map<std::string, sdbus::Variant>;

/// A D-Bus error, as plain values.
struct BusFailure {
    std::string name;
    std::string message;
};

// Set while this thread delivers a package signal: it is the connection's event thread.
thread_local bool deliveringSignal = false;

// A scope object, so that the flag is cleared also when a handler throws. It resets to false and
// not to an earlier value, so scopes must not be nested.
class DeliveryScope {
public:
    DeliveryScope() { deliveringSignal = true; }
    ~DeliveryScope() { deliveringSignal = false; }
    DeliveryScope(const DeliveryScope &) = delete;
    DeliveryScope &operator=(const DeliveryScope &) = delete;
};

} // namespace

// The proxy takes over the connection and runs its event loop on a separate thread. m_callers
// refers to that same connection, so it has to be built after m_proxy.
PkmProxy::PkmProxy(std::chrono::microseconds operationTimeout)
    : m_proxy(sdbus::createProxy(sdbus::createSystemBusConnection(), ServiceName, ObjectPath))
    , m_callers(std::make_unique<Caller::SdbusCallers>(m_proxy->getConnection()))
    , m_operationTimeout(operationTimeout)
{
    try {
        m_proxy->registerSignalHandler(Interface, "PackageInstalled", [this](sdbus::Signal &signal) {
            deliver<PackageRecord>(signal, m_installedHandlers,
                                   "Couldn't retrieve package from PackageInstalled signal");
        });
        m_proxy->registerSignalHandler(Interface, "PackageUpgraded", [this](sdbus::Signal &signal) {
            deliver<PackageRecord>(signal, m_upgradedHandlers, "Couldn't retrieve package from PackageUpgraded signal");
        });
        m_proxy->registerSignalHandler(Interface, "PackageRemoved", [this](sdbus::Signal &signal) {
            deliver<std::string>(signal, m_removedHandlers, "Couldn't retrieve package id from PackageRemoved signal");
        });
        // The subscriptions take effect here. The handler lists and both mutexes exist by now, so
        // a signal may arrive at once.
        m_proxy->finishRegistration();
    } catch (const sdbus::Error &error) {
        Common::Log(Common::LogLevel::Error) << "Couldn't subscribe to PKM signal";
        Common::Log(Common::LogLevel::Error) << error.getMessage();
    }
}

PkmProxy::~PkmProxy()
{
    // The event thread goes first: it may be delivering to the handler lists or answers to the
    // callers, which only borrow the connection.
    m_proxy->getConnection().leaveEventLoop();
    m_callers.reset();
    m_proxy.reset();
}

// The event thread puts either a Result or a BusFailure into the promise, and a failure becomes an
// exception only on the caller's thread. For checkPackageHasPendingUpgrade, a reply of true
// travels as the bool in the variant and comes out through std::get; an expired timeout travels as
// a BusFailure and is thrown.
template <typename Result, typename Read>
Result PkmProxy::call(sdbus::MethodCall &method, std::chrono::microseconds timeout, Read read)
{
    const auto usec = static_cast<uint64_t>(timeout.count());
    using Outcome = std::variant<Result, BusFailure>;
    // Shared because the reply callback is kept as a copyable function, while a promise can only
    // be moved.
    auto answer = std::make_shared<std::promise<Outcome>>();
    auto answered = answer->get_future();
    try {
        // The event thread blocks on its own call. Any other thread leaves the reply to the event
        // thread: a blocking call there would read, and leave queued, signals that the event loop
        // then never sees. The reply is read where it arrives, so that no bus message or
        // exception crosses threads.
        if (deliveringSignal) {
            auto reply = m_proxy->callMethod(method, usec);
            return read(reply);
        }
        m_proxy->callMethod(
            method,
            [answer, read](sdbus::MethodReply &reply, const sdbus::Error *error) {
                if (error) {
                    answer->set_value(BusFailure{error->getName(), error->getMessage()});
                    return;
                }
                try {
                    answer->set_value(read(reply));
                } catch (const sdbus::Error &failure) {
                    answer->set_value(BusFailure{failure.getName(), failure.getMessage()});
                } catch (const std::exception &failure) {
                    // Covers failures that are not bus errors, such as std::bad_alloc while a long
                    // list is read, so that the waiting thread still learns the reason.
                    answer->set_value(BusFailure{"org.freedesktop.DBus.Error.Failed", failure.what()});
                }
            },
            usec);
    } catch (const sdbus::Error &error) {
        // Reached when the call can't be sent, and for errors of the blocking call, including
        // those that read() raises on its reply.
        throw Common::Error(error);
    }
    auto outcome = answered.get();
    if (const auto *failure = std::get_if<BusFailure>(&outcome))
        throw Common::Error(sdbus::Error(failure->name, failure->message));
    return std::get<Result>(std::move(outcome));
}

void PkmProxy::install(const std::string &packagePath)
{
    auto method = m_proxy->createMethodCall(Interface, "Install");
    // The empty options still have to be sent: they are the a{sv} part of the call's sa{sv}
    // signature.
    method << packagePath << Options{};
    call<std::monostate>(method, m_operationTimeout, [](sdbus::MethodReply &) { return std::monostate{}; });
}

void PkmProxy::remove(const std::string &packageId)
{
    auto method = m_proxy->createMethodCall(Interface, "Remove");
    method << packageId << Options{};
    call<std::monostate>(method, m_operationTimeout, [](sdbus::MethodReply &) { return std::monostate{}; });
}

std::vector<PackageRecord> PkmProxy::getPackageList()
{
    auto method = m_proxy->createMethodCall(Interface, "GetPackageList");
    return call<std::vector<PackageRecord>>(method, {}, [](sdbus::MethodReply &reply) {
        std::vector<PackageRecord> packages;
        reply >> packages;
        return packages;
    });
}

bool PkmProxy::checkPackageHasPendingUpgrade(const std::string &packageId)
{
    auto method = m_proxy->createMethodCall(Interface, "CheckPackageHasPendingUpgrade");
    method << packageId;
    return call<bool>(method, {}, [](sdbus::MethodReply &reply) {
        bool pending = false;
        reply >> pending;
        return pending;
    });
}

void PkmProxy::identifyOwner(std::function<void(const Caller::Identity &)> done)
{
    m_callers->identifyOwner(ServiceName, std::move(done));
}

// Takes only m_handlersMutex, which deliver() releases before it runs the handlers, so a handler
// may add another without blocking itself.
void PkmProxy::addPackageInstalledHandler(PackageHandler handler)
{
    std::lock_guard lock(m_handlersMutex);
    m_installedHandlers.push_back(std::move(handler));
}

void PkmProxy::addPackageUpgradedHandler(PackageHandler handler)
{
    std::lock_guard lock(m_handlersMutex);
    m_upgradedHandlers.push_back(std::move(handler));
}

void PkmProxy::addPackageRemovedHandler(PackageIdHandler handler)
{
    std::lock_guard lock(m_handlersMutex);
    m_removedHandlers.push_back(std::move(handler));
}

// deliver() holds m_deliveryMutex while its handlers run, so taking it here waits for them. For
// the same reason this must not be called from a handler, whose own thread already holds the
// mutex.
void PkmProxy::stopSignalDelivery()
{
    std::lock_guard delivery(m_deliveryMutex);
    m_delivering = false;
}

template <typename Value, typename Handler>
void PkmProxy::deliver(sdbus::Signal &signal, const std::vector<Handler> &handlers, const char *readFailure)
{
    // Nothing may leave a signal handler: the bus library would end the process.
    try {
        Value value;
        try {
            signal >> value;
            // Reading past the last argument doesn't throw but leaves the signal false, so that
            // case is turned into an error and logged like a wrong type.
            if (!signal)
                throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "The signal carries no argument");
        } catch (const sdbus::Error &error) {
            Common::Log(Common::LogLevel::Warning) << readFailure;
            Common::Log(Common::LogLevel::Warning) << error.getMessage();
            return;
        }
        std::lock_guard delivery(m_deliveryMutex);
        if (!m_delivering)
            return;
        std::vector<Handler> current;
        {
            std::lock_guard lock(m_handlersMutex);
            current = handlers;
        }
        const DeliveryScope scope;
        // A handler that throws ends this loop, so those after it miss this signal; the next
        // signal starts again with the full list.
        for (const auto &handler : current)
            handler(value);
    } catch (const std::exception &error) {
        Common::Log(Common::LogLevel::Error)
            << "Couldn't handle " << signal.getMemberName() << " signal: " << error.what();
    }
}

} // namespace Core
