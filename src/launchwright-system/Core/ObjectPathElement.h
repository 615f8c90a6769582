#pragma once

#include <QString>

namespace Core {

/// One object-path element for a name, encoded as systemd encodes unit names in its object paths:
/// ASCII letters and (except in first place) digits stay, every other UTF-8 byte becomes "_" and two
/// lowercase hex digits; an empty name becomes "_".
QString escapeObjectPathElement(const QString &name);

} // namespace Core
