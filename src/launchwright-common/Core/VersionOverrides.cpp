/*
 * Reads the configured keys into a hash once and answers lookups from it by widening the
 * application id one part at a time until a key matches.
 */
#include "Core/VersionOverrides.h"

#include "Core/ApplicationId.h"
#include "Core/RootFs.h"

#include <QDebug>
#include <QHash>
#include <QSettings>

namespace Core {

class VersionOverridesPrivate {
public:
    void load();

    QHash<QString, QString> versions;
};

namespace {

// A wildcard may only stand for whole trailing parts of an id: "*" or "prefix.*".
bool isValidKey(const QString &key)
{
    // The first star is looked for, so a key with two, such as "org.**", fails the next check.
    const int star = key.indexOf(QLatin1Char('*'));
    if (star < 0)
        return true;
    if (star != key.size() - 1)
        return false;
    return key.size() == 1 || key.at(star - 1) == QLatin1Char('.');
}

} // namespace

void VersionOverridesPrivate::load()
{
    QSettings file(rootFsPrefix() + QStringLiteral("/etc/launchwright/os-version-support.cfg"), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Applications"));
    const QStringList keys = file.childKeys();
    for (const QString &key : keys) {
        if (!isValidKey(key)) {
            qWarning() << "Invalid version override:" << key;
            continue;
        }
        versions.insert(key, file.value(key).toString().trimmed());
    }
}

VersionOverrides::VersionOverrides()
    : d(std::make_unique<VersionOverridesPrivate>())
{
    d->load();
}

VersionOverrides::~VersionOverrides() = default;

QString VersionOverrides::versionFor(const ApplicationId &applicationId) const
{
    QString key = applicationId.toString();
    for (;;) {
        const auto found = d->versions.constFind(key);
        if (found != d->versions.constEnd())
            return found.value();
        // An empty id stops here, before "*" is tried.
        if (key.isEmpty() || key == QLatin1String("*"))
            return {};
        // For "org.example.app" the keys tried are the id, "org.example.*", "org.*" and "*". The
        // old ".*" has to go first; otherwise the cut below would produce the same wildcard again
        // and the loop would not end.
        if (key.endsWith(QLatin1String(".*")))
            key.chop(2);
        key.truncate(key.lastIndexOf(QLatin1Char('.')) + 1);
        key.append(QLatin1Char('*'));
    }
}

} // namespace Core
