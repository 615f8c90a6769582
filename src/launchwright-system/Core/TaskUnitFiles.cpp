// The files of a system task: its systemd unit and, for a task that owns a bus name, its D-Bus policy.
#include "Core/TaskManagerPrivate.h"

#include "Core/Firejail.h"
#include "Core/RootFs.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <pwd.h>
#include <vector>

namespace Core {
namespace {

const QString WantedBy = QStringLiteral("WantedBy");
const QString UnitPrefix = QStringLiteral("lw_task.");
const QString UnitSuffix = QStringLiteral(".service");

const char PolicyTemplate[] = "<!DOCTYPE busconfig PUBLIC \n"
                              "  \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                              "  \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "\n"
                              "  <busconfig>\n"
                              "  <policy user=\"%2\">\n"
                              "    <allow own=\"%1\"/>\n"
                              "  </policy>\n"
                              "\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"%1\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n";

enum class Expansion { Specifiers, SpecifiersAndVariables };

// One word of a unit setting as systemd reads it back unchanged: specifiers ("%") and, on command
// lines, variables ("$") doubled, and the word quoted when systemd would split or unescape it.
QString systemdWord(const QString &value, Expansion expansion)
{
    QString word = value;
    word.replace(QLatin1Char('%'), QLatin1String("%%"));
    if (expansion == Expansion::SpecifiersAndVariables)
        word.replace(QLatin1Char('$'), QLatin1String("$$"));
    static const QRegularExpression special(QStringLiteral("[\\s\"'\\\\]"));
    if (!word.isEmpty() && word != QLatin1String(";") && !word.contains(special))
        return word;
    word.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    word.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + word + QLatin1Char('"');
}

QString xmlAttribute(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    text.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return text;
}

// The account of a user name, or of a number as systemd's User= takes one.
std::optional<uid_t> accountUid(const QString &user)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(4096);
    bool inRange = false;
    const uint number = user.toUInt(&inRange);
    const bool isNumber =
        std::all_of(user.cbegin(), user.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (isNumber && !inRange)
        return std::nullopt;
    const QByteArray name = user.toLocal8Bit();
    int error = 0;
    while ((error = isNumber ? ::getpwuid_r(number, &entry, buffer.data(), buffer.size(), &found)
                             : ::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

// Debian's ranges of system accounts: those of services (1-999, 60000-65533), which a task must not
// act as. The unprivileged "nobody" (65534) and the users' accounts are outside them.
bool isSystemAccount(uid_t uid)
{
    return (uid >= 1 && uid <= 999) || (uid >= 60000 && uid <= 65533);
}

bool breaksLine(const QString &value)
{
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
}

QString settingText(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(' '));
    return value.toString();
}

} // namespace

QString TaskManagerPrivate::unitName(const ApplicationTaskId &taskId)
{
    return UnitPrefix + taskId.toString() + UnitSuffix;
}

QString TaskManagerPrivate::unitFilePath(const ApplicationTaskId &taskId)
{
    return rootFsPrefix() + QStringLiteral("/etc/systemd/system/") + unitName(taskId);
}

QString TaskManagerPrivate::dbusPolicyFilePath(const ApplicationTaskId &taskId)
{
    const QString directory = rootFsPrefix() + QStringLiteral("/etc/dbus-1/system.d");
    QDir().mkpath(directory);
    return directory + QLatin1Char('/') + taskId.toString() + QStringLiteral(".conf");
}

QString TaskManagerPrivate::taskIdFromUnitName(const QString &unitName)
{
    QString id = unitName.mid(UnitPrefix.size());
    if (id.endsWith(UnitSuffix))
        id.chop(UnitSuffix.size());
    return id;
}

bool TaskManagerPrivate::removeUnitFile(const ApplicationTaskId &taskId)
{
    return QFile::remove(unitFilePath(taskId));
}

bool TaskManagerPrivate::removeDBusPolicy(const ApplicationTaskId &taskId)
{
    return QFile::remove(dbusPolicyFilePath(taskId));
}

Error TaskManagerPrivate::buildUnitProperties(QVariantMap &properties, const ApplicationRegistry::TaskInfo &task,
                                              const QVariantMap &startupInfo, const QVariantMap &hints)
{
    properties.insert(WantedBy, QStringLiteral("multi-user.target"));
    const int weight = hints.value(QStringLiteral("Weight")).toInt();
    if (weight < -1000 || weight > 1000)
        return Error(Error::InvalidArgs, QStringLiteral("Weight must lie between -1000 and 1000"));
    if (weight != 0)
        properties.insert(QStringLiteral("OOMScoreAdjust"), weight);
    if (const int cpuLimit = hints.value(QStringLiteral("CPULimit")).toInt(); cpuLimit != 0)
        properties.insert(QStringLiteral("LimitCPU"), cpuLimit);

    const QString user = hints.value(QStringLiteral("User")).toString();
    if (user.isEmpty())
        return Error(Error::InvalidArgs, QStringLiteral("Missing required User key"));
    if (user == QLatin1String("root") || user == QLatin1String("0"))
        return Error(Error::InvalidArgs, QStringLiteral("User cannot be root"));

    const ApplicationTaskId &id = task.id;
    const QString applicationId = id.applicationId().toString();
    QStringList environment = startupInfo.value(QStringLiteral("Environment")).toStringList();
    environment << QStringLiteral("TALVOR_APP_ID=") + applicationId
                << QStringLiteral("TALVOR_PACKAGE_NAME=") + applicationId
                << QStringLiteral("TALVOR_TASK_ID=") + id.taskName().toString()
                << QStringLiteral("QT_QPA_PLATFORM=minimal");

    const bool homeless = hints.value(QStringLiteral("Homeless")).toBool();
    QStringList permissions = hints.value(QStringLiteral("Permissions")).toStringList();
    permissions << (homeless ? QStringLiteral("HomelessTask") : QStringLiteral("BaseTask"));
    QList<QByteArray> arguments = task.exec.toUtf8().split(' ');
    const QStringList params = hints.value(QStringLiteral("Params")).toStringList();
    for (const QString &param : params)
        arguments << param.toUtf8();

    Firejail firejail;
    firejail.setOrganizationName(id.organization().toString());
    firejail.setApplicationName(id.applicationName().toString());
    firejail.setNoUserBus(true);
    firejail.setHomeless(homeless);
    const auto [argv, error] = firejail.computeArgv(arguments, permissions);
    if (error.isError()) {
        qWarning() << "Failed to build firejail argv:" << error.message();
        return error;
    }

    QStringList commandLine;
    for (const QByteArray &argument : argv)
        commandLine << QString::fromUtf8(argument);
    const bool breaks = breaksLine(user) || user.endsWith(QLatin1Char('\\')) ||
                        std::any_of(environment.cbegin(), environment.cend(), breaksLine) ||
                        std::any_of(commandLine.cbegin(), commandLine.cend(), breaksLine);
    if (breaks)
        return Error(Error::InvalidArgs, QStringLiteral("Task settings may not hold line breaks"));

    // The task runs as this user and its bus policy lets this user own a name.
    const std::optional<uid_t> uid = accountUid(user);
    if (!uid)
        return Error(Error::InvalidArgs, QStringLiteral("No such user: %1").arg(user));
    if (*uid == 0)
        return Error(Error::InvalidArgs, QStringLiteral("User cannot be root"));
    if (isSystemAccount(*uid))
        return Error(Error::InvalidArgs, QStringLiteral("User cannot be a system account: %1").arg(user));

    properties.insert(QStringLiteral("User"), systemdWord(user, Expansion::Specifiers));
    QStringList environmentWords;
    for (const QString &entry : qAsConst(environment))
        environmentWords << systemdWord(entry, Expansion::Specifiers);
    properties.insert(QStringLiteral("Environment"), environmentWords);
    QStringList commandWords;
    for (const QString &word : qAsConst(commandLine))
        commandWords << systemdWord(word, Expansion::SpecifiersAndVariables);
    properties.insert(QStringLiteral("ExecStart"), commandWords.join(QLatin1Char(' ')));
    return Error();
}

bool TaskManagerPrivate::writeUnitFile(const ApplicationTaskId &taskId, const QVariantMap &properties)
{
    QFile file(unitFilePath(taskId));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QString service;
    QString install;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        (it.key() == WantedBy ? install : service) +=
            it.key() + QLatin1Char('=') + settingText(it.value()) + QLatin1Char('\n');
    const QString text = QStringLiteral("[Unit]\nDescription=Background task for ") + taskId.toString() +
                         QStringLiteral("\nAfter=kestjail-prepare-binds.service\n\n[Service]\n") + service +
                         QStringLiteral("\n[Install]\n") + install;
    const QByteArray bytes = text.toUtf8();
    // A unit cut short would still be started: a failed write is a failed start.
    return file.write(bytes) == bytes.size() && file.flush();
}

bool TaskManagerPrivate::writeDBusPolicy(const ApplicationTaskId &taskId, const QString &busName, const QString &user)
{
    QFile file(dbusPolicyFilePath(taskId));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Could not create file:" << file.fileName();
        return false;
    }
    const QByteArray bytes =
        QString::fromLatin1(PolicyTemplate).arg(xmlAttribute(busName), xmlAttribute(user)).toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace Core
