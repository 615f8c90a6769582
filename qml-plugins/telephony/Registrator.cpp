/*
 * Adds a non-empty path to an engine's QML import paths; a null engine or empty path is only
 * logged.
 */
#include "Registrator.h"

#include <QDebug>
#include <QQmlEngine>

namespace Talvor::Applications::Internal {

void Registrator::registerTypes(QQmlEngine *engine, const QString &path)
{
    qDebug().noquote() << Q_FUNC_INFO << path;
    if (engine && !path.isEmpty())
        engine->addImportPath(path);
}

} // namespace Talvor::Applications::Internal
