#pragma once

#include <QString>

class QQmlEngine;

namespace Talvor::Applications::Internal {

/// Adds the module's own QML folder to an engine's import paths.
class Registrator {
public:
    static void registerTypes(QQmlEngine *engine, const QString &path);
};

} // namespace Talvor::Applications::Internal
