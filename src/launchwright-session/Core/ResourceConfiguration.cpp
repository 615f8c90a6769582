/*
 * Loads INI files into two maps keyed by state and answers queries from those maps. The
 * constructor drives the read: folders first, then the files in them, then the keys of one file.
 * Files for one state in several folders merge key by key, and a key read later replaces the
 * earlier value.
 */
#include "Core/ResourceConfiguration.h"

#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace Core {

class ResourceConfigurationPrivate {
public:
    void load();
    void loadStateDirectory(const QString &path);
    void loadStateFile(const QString &state, const QString &path);

    QMap<QString, QMap<QString, QMap<QString, QVariant>>> settings;
    QMap<QString, int> delays;
};

void ResourceConfigurationPrivate::load()
{
    const QStringList directories = QStandardPaths::locateAll(
        QStandardPaths::AppLocalDataLocation, QStringLiteral("states"), QStandardPaths::LocateDirectory);
    for (const QString &directory : directories)
        loadStateDirectory(directory);
}

void ResourceConfigurationPrivate::loadStateDirectory(const QString &path)
{
    const QFileInfoList files = QDir(path).entryInfoList({QStringLiteral("*.config")}, QDir::Files);
    // baseName() ends at the first dot, so "active.config" fills the state "active".
    for (const QFileInfo &file : files)
        loadStateFile(file.baseName(), file.filePath());
}

void ResourceConfigurationPrivate::loadStateFile(const QString &state, const QString &path)
{
    QSettings file(path, QSettings::IniFormat);
    // Read before beginGroup(), since the key lies outside the group; a missing or non-numeric
    // value gives 0.
    delays[state] = file.value(QStringLiteral("ApplyWithDelay")).toInt();
    file.beginGroup(QStringLiteral("Backend settings"));
    for (const QString &key : file.allKeys()) {
        // Splits at the first dot: "cgroup1.cpu.shares" becomes backend "cgroup1" and setting
        // "cpu.shares".
        const int dot = key.indexOf(QLatin1Char('.'));
        if (dot < 0) {
            qWarning() << "Invalid key in state file:" << key;
            continue;
        }
        settings[state][key.left(dot)][key.mid(dot + 1)] = file.value(key);
    }
}

ResourceConfiguration::ResourceConfiguration(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ResourceConfigurationPrivate>())
{
    d->load();
}

ResourceConfiguration::~ResourceConfiguration() = default;

QStringList ResourceConfiguration::states() const
{
    QStringList states;
    for (auto state = d->settings.cbegin(); state != d->settings.cend(); ++state) {
        for (const auto &backend : state.value()) {
            if (!backend.isEmpty()) {
                states << state.key();
                break;
            }
        }
    }
    return states;
}

// An unknown state gives 0, the same as no delay.
int ResourceConfiguration::applyDelay(const QString &state) const
{
    return d->delays.value(state);
}

// An unknown state or backend gives an empty map.
QMap<QString, QVariant> ResourceConfiguration::backendSettings(const QString &state, const QString &backend) const
{
    return d->settings.value(state).value(backend);
}

} // namespace Core
