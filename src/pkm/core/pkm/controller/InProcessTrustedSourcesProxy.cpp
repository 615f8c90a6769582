/*
 * Serves the trusted-sources interface by calling the controller directly. Each method wraps its
 * call in request, which logs what the controller threw and raises a package-manager error made
 * from its code and the request's fixed text. In the other direction, the controller's removal
 * signal is converted and emitted again as the proxy's own.
 */
#include "controller/InProcessTrustedSourcesProxy.h"

#include "common/Log.h"
#include "controller/TrustedSourcesFailure.h"
#include "trustedsources/ErrorCode.h"

namespace Core::PKM {
namespace {

int trustedSourcesCode(const Common::Error &error)
{
    const std::error_code &code = error.code();
    // Error numbers mean something only within their category, so a value from another one is
    // reported as Internal instead of being read as a trusted-sources code.
    if (code.category() != TrustedSources::ErrorCodeCategory())
        return static_cast<int>(TrustedSources::ErrorCode::Internal);
    return code.value();
}

// Fails as the bus proxy does for the same refusal: the controller's text goes to the log, the
// package operation gets a package-manager code and the request's own text.
template <typename Call>
auto request(const char *failureText, Call &&call)
{
    try {
        // Returning the call's result directly serves both the void requests and the bool ones.
        return call();
    } catch (const Common::Error &error) {
        Common::Log(Common::LogLevel::Error) << error.what();
        throw trustedSourcesFailure(trustedSourcesCode(error), failureText);
    } catch (const std::exception &error) {
        Common::Log(Common::LogLevel::Error) << error.what();
        throw trustedSourcesFailure(static_cast<int>(TrustedSources::ErrorCode::Internal), failureText);
    }
}

} // namespace

// The lambda captures this; the scoped connection disconnects it when the proxy is destroyed, so
// later removals no longer call it.
InProcessTrustedSourcesProxy::InProcessTrustedSourcesProxy(TrustedSources::Controller &controller)
    : m_controller(controller)
    , m_removals(controller.sourceRemoved.connect([this](const TrustedSources::Source &source) {
        sourceRemoved(PackageSource(source.keyId, source.subject, source.boundPackages));
    }))
{
}

void InProcessTrustedSourcesProxy::addSource(const PackageSource &source, bool showPrompt)
{
    request(TrustedSourcesRequest::AddSource, [&] {
        // The empty third field leaves out the bound packages, whatever the given source holds.
        m_controller.addSource({source.keyId(), source.subject(), {}}, showPrompt);
    });
}

void InProcessTrustedSourcesProxy::bindPackageToSource(const std::string &packageId, const std::string &keyId)
{
    request(TrustedSourcesRequest::BindPackage, [&] { m_controller.bindPackageToSource(packageId, keyId); });
}

void InProcessTrustedSourcesProxy::unbindPackageFromSource(const std::string &packageId)
{
    request(TrustedSourcesRequest::UnbindPackage, [&] { m_controller.unbindPackageFromSource(packageId); });
}

bool InProcessTrustedSourcesProxy::missingSourceAllowed()
{
    return request(TrustedSourcesRequest::MissingSourceAllowed, [&] { return m_controller.missingSourceAllowed(); });
}

bool InProcessTrustedSourcesProxy::webPwaSourceAllowed()
{
    return request(TrustedSourcesRequest::WebPwaSourceAllowed, [&] { return m_controller.webPwaSourceAllowed(); });
}

} // namespace Core::PKM
