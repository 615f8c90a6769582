/*
 * Reads the daemon's connection settings from INI files, gives them out as a map and writes
 * changes back. Both loaders share loadFrom(), which lays a file's values over the current fields,
 * so calling loadDefault() and then load() lets device settings override the defaults. The device
 * id is not in the files; it comes from a D-Bus service during loading. update() checks a whole
 * map through invalidValue() before it writes the device file, and leaves the fields alone, so new
 * values take effect with the next load().
 */
#include "service/Configuration.h"

#include <limits>

#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QLoggingCategory>
#include <QMap>
#include <QSettings>
#include <caller/QtCallerLog.h>

namespace {

Q_LOGGING_CATEGORY(lcConfiguration, "push.system.configuration")

const QString HostNameValidationKey = QStringLiteral("hostNameValidation");
// The order matters: hostNameValidationLevel() returns the position in this list, so "relaxed" is
// 1 and "strict" is 2. update() accepts only these texts.
const QStringList HostNameValidationLevels{QStringLiteral("none"), QStringLiteral("relaxed"), QStringLiteral("strict")};

/// D-Bus key → settings key, for every key that may be set; "pushesCacheCapacity" and
/// "retryAttempts" are only given out.
const QMap<QString, QString> &settingsKeys()
{
    // Built once, on first use. Most keys keep their name below their group, as "port" becomes
    // "Remote/port" and "host" becomes "Auth/host"; "address" is the exception and is stored as
    // "Remote/ip". A key added here becomes writable through update() and needs a kind in
    // invalidValue() as well, or its value is stored unchecked.
    static const QMap<QString, QString> keys = [] {
        QMap<QString, QString> map{{QStringLiteral("address"), QStringLiteral("Remote/ip")}};
        for (const char *key : {"port", "crlUpdateInterval", "connectionValidation", "crlValidation", "ocspValidation",
                                "hostNameValidation", "protocol"})
            map.insert(QString::fromLatin1(key), QStringLiteral("Remote/") + QLatin1String(key));
        for (const char *key : {"credentialsId", "host", "tokenEndpoint", "clientId", "audience", "scope"})
            map.insert(QString::fromLatin1(key), QStringLiteral("Auth/") + QLatin1String(key));
        return map;
    }();
    return keys;
}

/// Further keys under which a value is given out.
const QMap<QString, QStringList> &aliases()
{
    static const QMap<QString, QStringList> map{{QStringLiteral("address"), {QStringLiteral("ip")}}};
    return map;
}

// The key must be in settingsKeys(): the result of find() is dereferenced without a test, so pass
// only literals listed there.
const QString &settingsKey(const char *dbusKey)
{
    return *settingsKeys().find(QString::fromLatin1(dbusKey));
}

} // namespace

namespace System {

Configuration::Configuration()
    : Configuration(QString::fromLatin1(DefaultsRoot), QString::fromLatin1(DeviceRoot), QDBusConnection::systemBus())
{
}

Configuration::Configuration(const QString &defaultsRoot, const QString &deviceRoot, const QDBusConnection &bus)
    : m_defaultsRoot(defaultsRoot)
    , m_deviceRoot(deviceRoot)
    , m_bus(bus)
{
}

Configuration::~Configuration() = default;

QString Configuration::settingsPath(const QString &root) const
{
    return QDir(root).filePath(QString::fromLatin1(SettingsFile));
}

bool Configuration::loadDefault()
{
    qCDebug(lcConfiguration) << "Loading default configuration";
    return loadFrom(m_defaultsRoot);
}

bool Configuration::load()
{
    qCDebug(lcConfiguration) << "Loading configuration";
    return loadFrom(m_deviceRoot);
}

// Each field is its own fallback, so a key missing from the file keeps the value loaded before.
// With port 443 in the defaults and none in the device file, 443 remains. A missing file reads as
// one without keys and changes nothing. The fields are overwritten even when the result is false.
bool Configuration::loadFrom(const QString &root)
{
    const QSettings settings(settingsPath(root), QSettings::IniFormat);
    m_address = settings.value(QStringLiteral("Remote/ip"), m_address).toString();
    // Text that is no number becomes 0, which the final check rejects.
    m_port = quint16(settings.value(QStringLiteral("Remote/port"), m_port).toUInt());
    m_connectionValidation =
        settings.value(QStringLiteral("Remote/connectionValidation"), m_connectionValidation).toBool();
    m_crlValidation = settings.value(QStringLiteral("Remote/crlValidation"), m_crlValidation).toBool();
    m_ocspValidation = settings.value(QStringLiteral("Remote/ocspValidation"), m_ocspValidation).toBool();
    m_crlUpdateInterval = settings.value(QStringLiteral("Remote/crlUpdateInterval"), m_crlUpdateInterval).toUInt();
    m_hostNameValidation = settings.value(QStringLiteral("Remote/hostNameValidation"), m_hostNameValidation).toString();
    m_pushesCacheCapacity =
        quint16(settings.value(QStringLiteral("Remote/pushesCacheCapacity"), m_pushesCacheCapacity).toUInt());
    m_maxRequestRetryAttempts =
        quint16(settings.value(QStringLiteral("Remote/maxRequestRetryAttempts"), m_maxRequestRetryAttempts).toUInt());
    m_protocolVersion = settings.value(settingsKey("protocol"), m_protocolVersion).toUInt();
    m_credentialsId = settings.value(settingsKey("credentialsId"), m_credentialsId).toInt();
    m_host = settings.value(settingsKey("host"), m_host).toString();
    m_tokenEndpoint = settings.value(settingsKey("tokenEndpoint"), m_tokenEndpoint).toString();
    m_clientId = settings.value(settingsKey("clientId"), m_clientId).toString();
    // A list with a single entry comes back from an INI file as plain text; toStringList() makes
    // it a list of one again.
    m_audience = settings.value(settingsKey("audience"), m_audience).toStringList();
    m_scope = settings.value(settingsKey("scope"), m_scope).toStringList();

    // Asked for only while unknown, so later loads reuse the id and a failed request is repeated
    // by the next load. The call blocks until the service answers or the bus gives up.
    if (m_deviceId.isEmpty())
        m_deviceId = fetchDeviceId();
    // These four are the minimum for a usable configuration. The Auth values may be absent without
    // making the load fail.
    return !m_deviceId.isEmpty() && !m_address.isEmpty() && !m_hostNameValidation.isEmpty() && m_port != 0;
}

QString Configuration::fetchDeviceId() const
{
    const QString service = QStringLiteral("org.instance_unique_device_id");
    const QDBusReply<QString> reply = m_bus.call(QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/instance_unique_device_id"), service, QStringLiteral("deviceId")));
    // Invalid covers an error from the bus and also an answer that is not a string. The empty id
    // returned then makes loadFrom() report failure.
    if (!reply.isValid()) {
        qCWarning(lcConfiguration) << "Failed to load device key:" << reply.error();
        return {};
    }
    return reply.value();
}

int Configuration::hostNameValidationLevel() const
{
    return qMax(0, HostNameValidationLevels.indexOf(m_hostNameValidation));
}

QVariantMap Configuration::toVariantMap() const
{
    // The casts settle the D-Bus types that receivers see: the 16-bit fields go out as int rather
    // than as unsigned short, and the interval and protocol as unsigned int.
    QVariantMap map{
        {QStringLiteral("address"), m_address},
        {QStringLiteral("port"), int(m_port)},
        {QStringLiteral("crlUpdateInterval"), uint(m_crlUpdateInterval)},
        {QStringLiteral("connectionValidation"), m_connectionValidation},
        {QStringLiteral("crlValidation"), m_crlValidation},
        {QStringLiteral("ocspValidation"), m_ocspValidation},
        {HostNameValidationKey, m_hostNameValidation},
        {QStringLiteral("retryAttempts"), int(m_maxRequestRetryAttempts)},
        {QStringLiteral("protocol"), uint(m_protocolVersion)},
        {QStringLiteral("credentialsId"), int(m_credentialsId)},
        {QStringLiteral("host"), m_host},
        {QStringLiteral("tokenEndpoint"), m_tokenEndpoint},
        {QStringLiteral("clientId"), m_clientId},
        {QStringLiteral("audience"), m_audience},
        {QStringLiteral("scope"), m_scope},
        {QStringLiteral("pushesCacheCapacity"), int(m_pushesCacheCapacity)},
    };
    for (auto alias = aliases().cbegin(); alias != aliases().cend(); ++alias) {
        const auto value = map.constFind(alias.key());
        if (value == map.cend())
            continue;
        // Copied first, because the insertions below change the map that the iterator points into.
        const QVariant copy = *value;
        for (const QString &name : alias.value())
            map.insert(name, copy);
    }
    return map;
}

// The checks run before the first setValue(), so a map with one bad value leaves the file as it
// was, including the entries that were fine.
bool Configuration::update(const QVariantMap &configuration) const
{
    if (const QString problem = invalidValue(configuration); !problem.isEmpty()) {
        qCWarning(lcConfiguration).noquote() << Caller::shownText(problem);
        return false;
    }
    QSettings settings(settingsPath(m_deviceRoot), QSettings::IniFormat);
    if (!settings.isWritable()) {
        qCWarning(lcConfiguration) << "Can not update configuration right now";
        return false;
    }
    // The type check has already passed, so a level present here is real text and toString()
    // converts nothing.
    const auto level = configuration.constFind(HostNameValidationKey);
    if (level != configuration.cend() && !HostNameValidationLevels.contains(level->toString())) {
        qCWarning(lcConfiguration) << "Required name validation level is not allowed";
        return false;
    }
    for (auto entry = configuration.cbegin(); entry != configuration.cend(); ++entry) {
        const auto key = settingsKeys().constFind(entry.key());
        // A key that may not be set is logged and passed over, and the other entries are still
        // written. A map with "port" and "pushesCacheCapacity" stores the port and returns true.
        if (key == settingsKeys().cend()) {
            qCWarning(lcConfiguration) << "Unknow configuration parameter:" << Caller::shownText(entry.key());
            continue;
        }
        settings.setValue(*key, entry.value());
    }
    // A write that fails must not reach the caller as success.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qCWarning(lcConfiguration) << "Failed to write configuration to" << settings.fileName();
        return false;
    }
    return true;
}

// Returns an empty string when everything fits, otherwise a message about the first misfit in key
// order, the order in which a QVariantMap is walked. Values are judged by their actual type and
// not by whether they could be converted, so the text "443" is refused as a port.
QString Configuration::invalidValue(const QVariantMap &configuration)
{
    enum class Kind { Text, Flag, Unsigned, Signed, Port, TextList };
    static const QMap<QString, Kind> kinds{
        {QStringLiteral("address"), Kind::Text},
        {QStringLiteral("ip"), Kind::Text},
        {QStringLiteral("port"), Kind::Port},
        {QStringLiteral("crlUpdateInterval"), Kind::Unsigned},
        {QStringLiteral("connectionValidation"), Kind::Flag},
        {QStringLiteral("crlValidation"), Kind::Flag},
        {QStringLiteral("ocspValidation"), Kind::Flag},
        {HostNameValidationKey, Kind::Text},
        {QStringLiteral("protocol"), Kind::Unsigned},
        {QStringLiteral("credentialsId"), Kind::Signed},
        {QStringLiteral("host"), Kind::Text},
        {QStringLiteral("tokenEndpoint"), Kind::Text},
        {QStringLiteral("clientId"), Kind::Text},
        {QStringLiteral("audience"), Kind::TextList},
        {QStringLiteral("scope"), Kind::TextList},
    };
    // Bool and floating-point types are left out on purpose of the range checks below: true or
    // 443.0 would convert to a number but is refused.
    static const QList<int> integerTypes{QMetaType::UChar, QMetaType::Short,    QMetaType::UShort,   QMetaType::Int,
                                         QMetaType::UInt,  QMetaType::LongLong, QMetaType::ULongLong};
    for (auto entry = configuration.cbegin(); entry != configuration.cend(); ++entry) {
        const auto kind = kinds.constFind(entry.key());
        // Keys without a kind are no error here; update() decides what happens to them.
        if (kind == kinds.cend())
            continue;
        const QVariant &value = entry.value();
        const int type = value.userType();
        const bool integer = integerTypes.contains(type);
        bool fits = false;
        switch (*kind) {
        case Kind::Text:
            fits = type == QMetaType::QString;
            break;
        case Kind::Flag:
            fits = type == QMetaType::Bool;
            break;
        case Kind::TextList:
            fits = type == QMetaType::QStringList;
            break;
        case Kind::Unsigned:
            // Accepts 0 to 4294967295. An unsigned 64-bit value too large for the signed type
            // turns negative in toLongLong() and fails the first comparison.
            fits = integer && value.toLongLong() >= 0 && value.toULongLong() <= std::numeric_limits<quint32>::max();
            break;
        case Kind::Signed:
            // The last condition is for unsigned 64-bit input: 18446744073709551615 reads as -1
            // through toLongLong() and would pass the two signed limits, but its unsigned value
            // exceeds 2147483647.
            fits = integer && value.toLongLong() >= std::numeric_limits<qint32>::min() &&
                   value.toLongLong() <= std::numeric_limits<qint32>::max() &&
                   (type != QMetaType::ULongLong || value.toULongLong() <= quint64(std::numeric_limits<qint32>::max()));
            break;
        case Kind::Port:
            // An integer outside the range, such as 0 or 65536, gets a message of its own; a value
            // of another type falls through to the general one below.
            if (integer && (value.toLongLong() < 1 || value.toLongLong() > 65535 || value.toULongLong() > 65535))
                return QStringLiteral("Port %1 is outside 1-65535").arg(value.toString());
            fits = integer;
            break;
        }
        if (!fits)
            return QStringLiteral("Configuration parameter %1 can not hold a value of type %2")
                .arg(entry.key(), QString::fromLatin1(value.typeName()));
    }
    return {};
}

} // namespace System
