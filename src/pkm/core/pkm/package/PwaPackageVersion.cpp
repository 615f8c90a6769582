/*
 * Parses, steps and prints package versions made of four unsigned 64-bit numbers. The constructor
 * reports malformed text with one kind of error, whichever part is wrong, and toString writes the
 * form that the constructor reads back.
 */
#include "package/PwaPackageVersion.h"

#include "foundation/Error.h"
#include "common/Log.h"

#include <boost/lexical_cast.hpp>
#include <limits>
#include <vector>

namespace Core::PKM {
namespace {

[[noreturn]] void failBadVersion(const std::string &message)
{
    throw Common::Error(Common::make_error_code(Common::ErrorCode::BadPackageVersion), message);
}

[[noreturn]] void failInvalid(const std::string &text)
{
    failBadVersion("Invalid PWA package version: " + text);
}

// Every piece between dots, empty ones at either end or between two dots included.
std::vector<std::string> splitAtDots(const std::string &text)
{
    std::vector<std::string> pieces;
    std::string::size_type begin = 0;
    for (auto dot = text.find('.'); dot != std::string::npos; dot = text.find('.', begin)) {
        pieces.push_back(text.substr(begin, dot - begin));
        begin = dot + 1;
    }
    pieces.push_back(text.substr(begin));
    return pieces;
}

// lexical_cast throws for an empty piece and for a number beyond 64 bits, such as
// 18446744073709551616. The whole version is passed along so that the error shows it instead of
// the bare piece.
uint64_t toNumber(const std::string &piece, const std::string &text)
{
    try {
        return boost::lexical_cast<uint64_t>(piece);
    } catch (const boost::bad_lexical_cast &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        failInvalid(text);
    }
}

// Adds one, wrapping to 0; true when it wrapped.
bool wrapsOnIncrement(uint64_t &number)
{
    return ++number == 0;
}

} // namespace

PwaPackageVersion::PwaPackageVersion(const std::string &text)
{
    const auto dash = text.rfind('-');
    if (dash == std::string::npos)
        failInvalid(text);
    const auto head = splitAtDots(text.substr(0, dash));
    // Empty pieces count too: "1..3-4" passes here with three and fails in toNumber at the empty
    // one.
    if (head.size() != 3)
        failInvalid(text);
    m_major = toNumber(head[0], text);
    m_minor = toNumber(head[1], text);
    m_patch = toNumber(head[2], text);
    m_release = toNumber(text.substr(dash + 1), text);
    if (m_release == 0)
        failBadVersion("PWA version has an invalid release number: 0");
}

PwaPackageVersion &PwaPackageVersion::increment()
{
    if (m_release < std::numeric_limits<uint64_t>::max()) {
        ++m_release;
        return *this;
    }
    m_release = 1;
    // The chain stops at the first number that does not wrap, so those to its left stay as they
    // are. With M as the largest value, 1.2.3-M becomes 1.2.4-1 and 1.2.M-M becomes 1.3.0-1.
    if (!wrapsOnIncrement(m_patch) || !wrapsOnIncrement(m_minor) || !wrapsOnIncrement(m_major))
        return *this;
    throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal),
                        "The maximum version of the PWA package has been reached");
}

std::string PwaPackageVersion::toString() const
{
    return std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch) + "-" +
           std::to_string(m_release);
}

} // namespace Core::PKM
