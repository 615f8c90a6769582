#pragma once

#include <string>

namespace Core::TrustedSources {

/// Converts a trusted-sources error code to its D-Bus error name and short reason, and a D-Bus
/// error name back to its code. Unknown codes and names fall back to Internal.
class ErrorCodeHelper {
public:
    explicit ErrorCodeHelper(int code);
    explicit ErrorCodeHelper(const std::string &dbusErrorName);

    int errorCode() const { return m_code; }
    const std::string &errorCodeAsDBusErrorString() const { return m_dbusName; }
    const std::string &errorCodeAsString() const { return m_shortName; }

    /// The category description of a code ("Internal error occurred" for codes without a row).
    static std::string description(int code);

private:
    int m_code;
    std::string m_dbusName;
    std::string m_shortName;
};

} // namespace Core::TrustedSources
