/*
 * Turns the three prompter questions into one D-Bus call, RequestConfirmation, that differs only
 * in its kind string and detail map. The reply's boolean is returned as the answer, and D-Bus
 * errors are translated into the trusted-sources error type.
 */
#include "trustedsources/DBusPrompter.h"

#include "foundation/Error.h"
#include "common/SdbusCompat.h"
#include "trustedsources/ErrorCode.h"

#include <ru.zyl.PKM.TrustedSourcesUI_proxy.h>

namespace Core::TrustedSources {
namespace {

using Prompt = Common::Sdbus::Client<ru::zyl::PKM::TrustedSourcesUI_proxy>;

constexpr const char *BusName = "ru.zyl.PKM.TrustedSourcesUI";
constexpr const char *ObjectPath = "/ru/zyl/PKM/TrustedSourcesUI";

} // namespace

DBusPrompter::DBusPrompter(Core::PKM::SessionBusConnector connect, std::chrono::microseconds timeout)
    : m_connect(std::move(connect))
    , m_timeout(timeout)
{
}

bool DBusPrompter::confirmPackagesWithoutSource()
{
    // The kind alone identifies the notice, so the detail map stays empty.
    return requestConfirmation("PackagesWithoutSourceNotAllowed", {});
}

bool DBusPrompter::confirmWebPwaSource()
{
    return requestConfirmation("PackagesWithWebPwaSourceNotAllowed", {});
}

bool DBusPrompter::confirmAddSource(const Source &source)
{
    return requestConfirmation("AddSource", {{"SourceSubject", sdbus::Variant(source.subject)},
                                             {"SourceKeyID", sdbus::Variant(source.keyId)}});
}

bool DBusPrompter::requestConfirmation(const std::string &kind,
                                       const std::map<std::string, sdbus::Variant> &details) const
{
    // Created outside the try block, so a failure to connect is not rewritten as an error reply
    // from the service.
    Prompt prompt(m_connect(), BusName, ObjectPath);
    try {
        bool confirmed = false;
        // storeResultsTo is the step that sends the call and blocks until the reply or the
        // timeout.
        prompt.proxy()
            .callMethod("RequestConfirmation")
            .onInterface(Prompt::INTERFACE_NAME)
            .withTimeout(m_timeout)
            .withArguments(kind, details)
            .storeResultsTo(confirmed);
        return confirmed;
    } catch (const sdbus::Error &error) {
        // The translation matters to Controller::refuse, which catches only Common::Error.
        throw Common::Error(make_error_code(ErrorCode::Internal),
                            "Got an unexpected error reply from the trusted-sources-ui service ([" + error.getName() +
                                "] " + error.getMessage() + ")");
    }
}

} // namespace Core::TrustedSources
