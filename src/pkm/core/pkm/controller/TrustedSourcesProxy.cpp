#include "controller/TrustedSourcesProxy.h"

#include "foundation/Error.h"
#include "common/Log.h"
#include "controller/TrustedSourcesFailure.h"
#include "trustedsources/ErrorCodeHelper.h"

namespace Core::PKM {
namespace {

constexpr const char *Destination = "ru.zyl.PKM";
constexpr const char *ObjectPath = "/ru/zyl/PKM/TrustedSources";

// Runs one request; a refusal or failure of the service becomes the package manager's error
// with the request's own text, the service's message going to the log.
template <typename Call>
auto request(const std::string &failureText, Call &&call)
{
    try {
        return call();
    } catch (const sdbus::Error &error) {
        Common::Log(Common::LogLevel::Error) << error.getMessage();
        throw trustedSourcesFailure(TrustedSources::ErrorCodeHelper(error.getName()).errorCode(), failureText);
    }
}

} // namespace

TrustedSourcesProxy::TrustedSourcesProxy(std::chrono::microseconds addSourceTimeout)
    : ProxyInterfaces(sdbus::createSystemBusConnection(), Destination, ObjectPath)
    , m_addSourceTimeout(addSourceTimeout)
{
    registerProxy();
}

TrustedSourcesProxy::~TrustedSourcesProxy()
{
    try {
        unregisterProxy();
    } catch (const sdbus::Error &error) {
        Common::Log(Common::LogLevel::Warning) << error.getMessage();
        Common::Log(Common::LogLevel::Warning)
            << "Couldn't unregister proxy for the " << INTERFACE_NAME << " dbus interface";
    }
}

void TrustedSourcesProxy::addSource(const PackageSource &source, bool showPrompt)
{
    request(TrustedSourcesRequest::AddSource, [&] {
        // The service decides which packages belong to a source; the caller's list is not sent.
        const TrustedSources::WireSource wire{source.keyId(), source.subject(), TrustedSources::SourceProperties{}};
        const std::map<std::string, sdbus::Variant> parameters{{"ShowPrompt", sdbus::Variant(showPrompt)}};
        getProxy()
            .callMethod("AddSource")
            .onInterface(INTERFACE_NAME)
            .withTimeout(m_addSourceTimeout)
            .withArguments(wire, parameters);
    });
}

void TrustedSourcesProxy::bindPackageToSource(const std::string &packageId, const std::string &keyId)
{
    request(TrustedSourcesRequest::BindPackage, [&] { BindPackageToSource(packageId, keyId); });
}

void TrustedSourcesProxy::unbindPackageFromSource(const std::string &packageId)
{
    request(TrustedSourcesRequest::UnbindPackage, [&] { UnbindPackageFromSource(packageId); });
}

// A failed read is a failure of the package operation like any other, so that the operation is
// rolled back and its caller answered.
bool TrustedSourcesProxy::missingSourceAllowed()
{
    return request(TrustedSourcesRequest::MissingSourceAllowed, [&] { return MissingSourceAllowed(); });
}

bool TrustedSourcesProxy::webPwaSourceAllowed()
{
    return request(TrustedSourcesRequest::WebPwaSourceAllowed, [&] { return WebPwaSourceAllowed(); });
}

// Runs on the connection's event-loop thread, which must survive whatever a subscriber throws.
void TrustedSourcesProxy::onSourceRemoved(const TrustedSources::WireSource &source)
{
    const PackageSource removed(source.get<0>(), source.get<1>(), TrustedSources::boundPackagesOf(source.get<2>()));
    try {
        sourceRemoved(removed);
    } catch (const std::exception &error) {
        Common::Log(Common::LogLevel::Error) << error.what();
        Common::Log(Common::LogLevel::Error)
            << "Couldn't handle the removal of the trusted source (keyid=" << removed.keyId() << ")";
    }
}

} // namespace Core::PKM
