/*
 * Looks up one value in the metadata file of an application's installed package, below whatever
 * root prefix applies at the moment of the call.
 */
#include "Core/PackageInfo.h"

#include "Core/ApplicationId.h"
#include "Core/RootFs.h"

#include <QFile>
#include <QSettings>

namespace Core {

QString readCertificateId(const ApplicationId &applicationId)
{
    const QString path =
        QStringLiteral("%1/opt/app/%2/current/talvor.pkg").arg(rootFsPrefix(), applicationId.toString());
    if (!QFile::exists(path))
        return {};
    const QSettings metadata(path, QSettings::IniFormat);
    return metadata.value(QStringLiteral("certificate/id")).toString();
}

} // namespace Core
