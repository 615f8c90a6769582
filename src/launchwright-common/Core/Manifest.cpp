/*
 * Loads an application's manifest.json once, in the constructor, and answers queries from the
 * parsed object. The object and the valid flag are set together after every check has passed, so a
 * failed load leaves an empty object and queries fall back to their defaults.
 */
#include "Core/Manifest.h"

#include "Core/ApplicationId.h"
#include "Core/RootFs.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace Core {

class ManifestPrivate {
public:
    void parseManifest(const ApplicationId &applicationId);

    QJsonObject object;
    bool valid = false;
};

void ManifestPrivate::parseManifest(const ApplicationId &applicationId)
{
    if (!applicationId.isValid())
        return;
    const QString fileName =
        QStringLiteral("%1/opt/app/%2/current/manifest.json").arg(rootFsPrefix(), applicationId.toString());
    QFile file(fileName);
    // A missing manifest is passed over silently, whereas one that cannot be opened or parsed is
    // logged.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Failed to open file:" << fileName << "reason:" << file.errorString();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Could not parse manifest.json";
        qWarning().nospace().noquote() << "Parse error at " << error.offset << ":" << error.errorString();
        return;
    }
    if (!document.isObject())
        return;
    object = document.object();
    valid = true;
}

Manifest::Manifest()
    : d(std::make_unique<ManifestPrivate>())
{
}

Manifest::Manifest(const ApplicationId &applicationId)
    : Manifest()
{
    d->parseManifest(applicationId);
}

// Each Manifest owns its own data, so copying duplicates it. The declared copy members suppress
// implicit moves, so no Manifest is left with a null d and other.d can be dereferenced.
Manifest::Manifest(const Manifest &other)
    : d(std::make_unique<ManifestPrivate>(*other.d))
{
}

Manifest &Manifest::operator=(const Manifest &other)
{
    if (this != &other)
        d = std::make_unique<ManifestPrivate>(*other.d);
    return *this;
}

Manifest::~Manifest() = default;

bool Manifest::isValid() const
{
    return d->valid;
}

bool Manifest::keepMediaActiveInBackground() const
{
    return d->object.value(QLatin1String("keepMediaActiveInBackground")).toBool(false);
}

} // namespace Core
