/*
 * Keeps an unset variable (a null string) apart from one set to nothing (empty, not null).
 */
#include "Core/RootFs.h"

#include <QByteArray>

namespace Core {

QString rootFsPrefix()
{
    const char *name = "LAUNCHWRIGHT_ROOTFS";
    if (!qEnvironmentVariableIsSet(name))
        return {};
    const QString prefix = QString::fromUtf8(qgetenv(name));
    return prefix.isNull() ? QLatin1String("") : prefix;
}

} // namespace Core
