#pragma once

#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <sys/types.h>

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

    /// False when the intent has no valid definition; the file is read anew on every call. `user`: of
    /// the caller that asked for the intent, which the lines about its definition count against.
    bool loadForIntent(const QString &name, Configuration &configuration,
                       std::optional<uid_t> user = std::nullopt) const;

private:
    std::unique_ptr<IntentConfigurationPrivate> d;
};

} // namespace Core
