#pragma once

#include "Core/Error.h"

namespace DBus {

/// The D-Bus error name of a runtime error code; "org.freedesktop.DBus.Error.Failed" for codes without
/// a closer name.
QString errorName(int code);

/// A core error as the D-Bus front replies with it: same code and message, plus its D-Bus name.
class Error : public Core::Error {
public:
    explicit Error(const Core::Error &error);

    QString name() const { return errorName(code()); }
};

} // namespace DBus
