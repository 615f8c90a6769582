#pragma once

#include <string>

namespace Common {

class Error;

/// Converts an error code to its D-Bus error name and short reason, and a D-Bus error name back
/// to its code. Unknown codes and names fall back to Internal.
class ErrorCodeHelper {
public:
    explicit ErrorCodeHelper(int code);
    explicit ErrorCodeHelper(const std::string &dbusErrorName);

    int errorCode() const { return m_code; }
    const std::string &errorCodeAsDBusErrorString() const { return m_dbusName; }
    const std::string &errorCodeAsString() const { return m_shortName; }

    /// The category description of a code ("Internal error occurred" for codes without a row).
    static const std::string &description(int code);

private:
    int m_code;
    std::string m_dbusName;
    std::string m_shortName;
};

}  // namespace Common

namespace Core::PKM {

/// The reason of an error's code, the part after the last "." of its D-Bus error name.
std::string errorReasonOf(const Common::Error &error);

}  // namespace Core::PKM
