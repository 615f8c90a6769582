#pragma once

#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace Core {

class IntentConfigurationPrivate;

/// Reads standard intent definitions ("<name>.intent") from the manager's "intents" data directory.
class IntentConfiguration {
public:
    struct Configuration {
        QStringList requiredParams;
        /// Laid over the caller's hints.
        QVariantMap hints;
    };

    /// Locates the directory once; a directory created later is not seen.
    IntentConfiguration();
    /// Uses the given directory; an empty path means none was found.
    explicit IntentConfiguration(const QString &directory);
    virtual ~IntentConfiguration();

    /// False when the intent has no valid definition; the file is read anew on every call.
    bool loadForIntent(const QString &name, Configuration &configuration) const;

private:
    std::unique_ptr<IntentConfigurationPrivate> d;
};

} // namespace Core
