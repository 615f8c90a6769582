/*
 * Refuses names by their encoded length, not their character count: 128 two-byte letters make 256
 * bytes, one too many.
 */
#include "ApplicationId.h"

#include <algorithm>

namespace ApplicationId {

bool isValid(const QString &name)
{
    if (name.isEmpty() || name.toUtf8().size() > MaxBytes)
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace ApplicationId
