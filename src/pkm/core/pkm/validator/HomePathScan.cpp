#include "validator/HomePathScan.h"

#include <algorithm>

namespace Validator {

void HomePathScan::feed(const char *data, std::size_t size)
{
    if (m_found || size == 0)
        return;
    const std::string_view piece(data, size);
    constexpr std::size_t carried = kHomePath.size() - 1;
    // A match that begins in the tail ends within the piece's first bytes.
    const std::string joint = m_tail + std::string(piece.substr(0, carried));
    if (joint.find(kHomePath) != std::string::npos || piece.find(kHomePath) != std::string_view::npos) {
        m_found = true;
        return;
    }
    if (size >= carried) {
        m_tail.assign(piece.substr(size - carried));
        return;
    }
    m_tail = joint.substr(joint.size() - std::min(joint.size(), carried));
}

} // namespace Validator
