#pragma once

#include <QStringList>

namespace Core {

/// What a URL handler lookup leaves out; the entry "all" switches a whole stage off.
struct HandlerFilters {
    QStringList ignoreHosts;
    QStringList ignoreSchemes;
};

} // namespace Core
