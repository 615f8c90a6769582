/*
 * Reads the definition of a standard intent from "<name>.intent", a JSON file in the configured
 * directory, and fills in its required parameters and hints. The public class forwards to the
 * private one, which logs the reason for each refusal on behalf of the given user and returns
 * false.
 */
#include "Core/IntentConfiguration.h"

#include "Core/Types.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <caller/QtCallerLog.h>
#include <initializer_list>

namespace Core {

class IntentConfigurationPrivate {
public:
    explicit IntentConfigurationPrivate(const QString &directory)
        : directory(directory)
    {
    }

    bool loadForIntent(const QString &name, IntentConfiguration::Configuration &configuration,
                       std::optional<uid_t> user) const;

    /// Empty when no directory was found: then no name is defined.
    QString directory;
};

namespace {

// Returns the strings and sets ok, which tells a valid empty list from a refused one. A missing
// key reads as an empty array.
QStringList requiredStringList(const QJsonValue &value, bool &ok)
{
    const QVariant list = Types::jsonArrayToVariant(value.toArray());
    ok = true;
    if (list.userType() == QMetaType::QStringList)
        return list.toStringList();
    // An empty array has no elements to show it is a string list, so it may come back as a plain
    // variant list and is accepted too.
    if (list.userType() == QMetaType::QVariantList && list.toList().isEmpty())
        return {};
    ok = false;
    return {};
}

// A name that is not a plain file name would reach files outside the directory.
bool isPlainName(const QString &name)
{
    // Refuses "", "a/b", "../x" and "..", as well as hidden names such as ".x".
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

} // namespace

bool IntentConfigurationPrivate::loadForIntent(const QString &name, IntentConfiguration::Configuration &configuration,
                                               std::optional<uid_t> user) const
{
    const auto log = [user](QtMsgType type, Common::OwnText format, std::initializer_list<QString> texts = {}) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), type, user, format, texts);
    };
    QFile file(directory + QLatin1Char('/') + name + QStringLiteral(".intent"));
    // The checks run left to right, so the file is opened only once the directory and the name
    // have passed. An undefined intent is logged at debug level, a broken definition as a warning.
    if (directory.isEmpty() || !isPlainName(name) || !file.open(QIODevice::ReadOnly)) {
        log(QtDebugMsg, "Standard intent not defined: \"%1\"", {name});
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (document.isNull()) {
        log(QtWarningMsg, "Malformed intent configuration for \"%1\"", {name});
        return false;
    }
    const QJsonObject object = document.object();
    bool ok = false;
    // Written before ok is checked: after a refusal requiredParams is empty while hints keep their
    // former content.
    configuration.requiredParams = requiredStringList(object.value(QStringLiteral("requiredParams")), ok);
    if (!ok) {
        log(QtWarningMsg, "requiredParams must be a list of strings");
        return false;
    }
    configuration.hints = Types::jsonObjectToVariantMap(object.value(QStringLiteral("hints")).toObject());
    return true;
}

IntentConfiguration::IntentConfiguration()
    : IntentConfiguration(QStandardPaths::locate(QStandardPaths::AppLocalDataLocation, QStringLiteral("intents"),
                                                 QStandardPaths::LocateDirectory))
{
}

IntentConfiguration::IntentConfiguration(const QString &directory)
    : d(std::make_unique<IntentConfigurationPrivate>(directory))
{
}

IntentConfiguration::~IntentConfiguration() = default;

bool IntentConfiguration::loadForIntent(const QString &name, Configuration &configuration,
                                        std::optional<uid_t> user) const
{
    return d->loadForIntent(name, configuration, user);
}

} // namespace Core
