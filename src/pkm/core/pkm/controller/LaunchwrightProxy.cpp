/*
 * Sends package requests to a system bus service, each with the package id as its one argument.
 * The synchronous methods share call, which blocks until the answer or the timeout and turns a bus
 * error into log lines, so their callers get no sign of a failure. The asynchronous wait builds
 * its own message and leaves the bus library a handler, which later runs one of the two callbacks
 * or starts the same wait again.
 */
#include "controller/LaunchwrightProxy.h"

#include <memory>
#include <utility>

namespace Core::PKM {
namespace {

using SystemControl = ru::zyl::Launchwright::SystemControl1_proxy;

// The error name for a call that got no reply; it says nothing about the package, so the
// asynchronous wait answers it by asking again.
constexpr const char *NoReply = "org.freedesktop.DBus.Error.NoReply";
// Zero leaves the limit to the bus library's default method call timeout.
constexpr std::chrono::microseconds DefaultTimeout{0};

struct Callbacks {
    ILaunchwrightProxy::OnSuccess onSuccess;
    ILaunchwrightProxy::OnError onError;
};

// The callbacks belong to the controller; whatever escapes them must not end the bus thread,
// which serves every later wait.
template <typename Callback, typename... Args>
void runCallback(const Callback &callback, const Args &...args)
{
    try {
        callback(args...);
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << "A callback of the wait for package termination failed: " << e.what();
    }
}

} // namespace

LaunchwrightProxy::LaunchwrightProxy(std::chrono::microseconds waitTimeout, std::chrono::microseconds asyncWaitTimeout)
    : m_client(std::make_unique<Client>(sdbus::createSystemBusConnection(), "ru.zyl.Launchwright",
                                        "/ru/zyl/Launchwright/SystemControl1", Common::Sdbus::EventLoop::Thread))
    , m_waitTimeout(waitTimeout)
    , m_asyncWaitTimeout(asyncWaitTimeout)
{
}

void LaunchwrightProxy::terminate(const std::string &id) noexcept
{
    call("Terminate", id, DefaultTimeout, Common::LogLevel::Error, "Couldn't terminate package: " + id);
}

void LaunchwrightProxy::preventLaunch(const std::string &id) noexcept
{
    call("PreventLaunch", id, DefaultTimeout, Common::LogLevel::Warning, "Couldn't prevent launch for package: " + id);
}

void LaunchwrightProxy::allowLaunch(const std::string &id) noexcept
{
    call("AllowLaunch", id, DefaultTimeout, Common::LogLevel::Warning, "Couldn't allow launch for package: " + id);
}

void LaunchwrightProxy::waitForNotRunning(const std::string &id) noexcept
{
    // With the default of five seconds the caller is blocked for about that long at most. Running
    // out of time is only logged, so a return does not prove that the package has stopped.
    call("WaitForNotRunning", id, m_waitTimeout, Common::LogLevel::Error,
         "Couldn't wait for package termination " + id);
}

void LaunchwrightProxy::waitForNotRunningAsync(const std::string &id, const OnSuccess &onSuccess,
                                               const OnError &onError) const
{
    const Common::Error failure(Common::ErrorCode::Internal, "Couldn't async wait for package termination " + id);
    const ILaunchwrightProxy *self = this;
    // sdbus-c++ 1.2 now and then never frees the handler of a call whose answer came back before
    // the call was filed; the handler gives up the callbacks when it runs, so that whatever they
    // hold goes with them all the same.
    auto callbacks = std::make_shared<Callbacks>(Callbacks{onSuccess, onError});
    auto onReply = [self, failure, id, callbacks](sdbus::MethodReply &, const sdbus::Error *error) {
        // The local copy keeps the callbacks alive while a repeated wait takes references to them.
        const Callbacks taken = std::exchange(*callbacks, {});
        if (!error)
            runCallback(taken.onSuccess);
        else if (error->getName() == NoReply)
            self->waitForNotRunningAsync(id, taken.onSuccess, taken.onError);
        else
            runCallback(taken.onError, failure);
    };
    try {
        sdbus::IProxy &proxy = m_client->proxy();
        auto method = proxy.createMethodCall(SystemControl::INTERFACE_NAME, "WaitForNotRunning");
        method << id;
        proxy.callMethod(method, std::move(onReply), m_asyncWaitTimeout);
    } catch (const sdbus::Error &e) {
        // A call that cannot be sent is reported on the calling thread, before this method
        // returns; replies are handled on the event loop's thread.
        Common::Log(Common::LogLevel::Error) << e.getMessage();
        onError(failure);
    }
}

void LaunchwrightProxy::call(const char *member, const std::string &id, std::chrono::microseconds timeout,
                             Common::LogLevel failureLevel, const std::string &failure) noexcept
{
    try {
        sdbus::IProxy &proxy = m_client->proxy();
        auto method = proxy.createMethodCall(SystemControl::INTERFACE_NAME, member);
        method << id;
        proxy.callMethod(method, timeout);
    } catch (const sdbus::Error &e) {
        // The bus library's own text comes first, then the line that names the package.
        Common::Log(failureLevel) << e.getMessage();
        Common::Log(failureLevel) << failure;
    }
}

} // namespace Core::PKM
