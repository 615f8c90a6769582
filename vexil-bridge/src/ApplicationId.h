#pragma once

#include <QString>

/// What may name an application: a driver's announcement and a tool's application name become file
/// names (its desktop file) and process names, so a name that could be read as a path is none.
namespace ApplicationId {

/// The longest name, in bytes of UTF-8: that of a file name.
constexpr int MaxBytes = 255;

/// Not empty, at most MaxBytes, without "/", "..", or control characters.
bool isValid(const QString &name);

} // namespace ApplicationId
