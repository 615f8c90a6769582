#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Validator {

/// A search for the default user's home directory in a file's content, fed the content in pieces
/// of any size as it streams past (while it is written, say), so the file need not be read again.
class HomePathScan {
public:
    static constexpr std::string_view kHomePath = "/home/defaultuser";

    /// The content's next bytes.
    void feed(const char *data, std::size_t size);
    /// Whether the content so far holds the home path, one split between pieces included.
    bool found() const { return m_found; }

private:
    bool m_found = false;
    /// The last bytes fed, shorter than the home path: a match may begin among them.
    std::string m_tail;
};

} // namespace Validator
