// The stand-in injector. The file that INJECTOR_STANDIN_CONFIG names (a JSON object) scripts it:
//   "record": a file to which every call is appended as a JSON line {"call", "pid"[, "library"]};
//   "attach", "inject", "detach": {"code": <negative number>, "error": <text>} makes that step fail;
//   "driver": the program started for an injection (vexil-driver-standin of the build otherwise),
//   which connects to the socket that VEXIL_DRIVER_SOCKET names, else to the device's.
// Without the variable every step succeeds and nothing is recorded.
#include "talvorinjector.h"

#include "standin/Detached.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

struct injector {
    pid_t pid;
};

namespace {

std::string lastError;

QJsonObject configuration()
{
    const QByteArray file = qgetenv("INJECTOR_STANDIN_CONFIG");
    if (file.isEmpty())
        return {};
    QFile config(QString::fromLocal8Bit(file));
    if (!config.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(config.readAll()).object();
}

void record(const QJsonObject &config, QJsonObject call)
{
    const QString file = config.value(QLatin1String("record")).toString();
    if (file.isEmpty())
        return;
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Append))
        out.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
}

int fail(int code, const std::string &text)
{
    lastError = text;
    return code;
}

/// The scripted failure of `step`, or 0.
int scripted(const QJsonObject &config, const char *step)
{
    const QJsonValue failure = config.value(QLatin1String(step));
    if (!failure.isObject())
        return 0;
    const int code = failure.toObject().value(QLatin1String("code")).toInt(INJERR_OTHER);
    return fail(
        code < 0 ? code : INJERR_OTHER,
        failure.toObject().value(QLatin1String("error")).toString(QStringLiteral("scripted failure")).toStdString());
}

QByteArray procFile(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The name the process runs under: its program's file name, else the kernel's name for it.
QByteArray processName(pid_t pid)
{
    const QByteArray program = procFile(pid, "cmdline").split('\0').value(0);
    if (!program.isEmpty())
        return QFileInfo(QString::fromLocal8Bit(program)).fileName().toLocal8Bit();
    return procFile(pid, "comm").trimmed();
}

} // namespace

int injector_attach(injector_t **out, pid_t pid)
{
    const QJsonObject config = configuration();
    record(config, {{"call", "attach"}, {"pid", int(pid)}});
    if (const int code = scripted(config, "attach"))
        return code;
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH) || procFile(pid, "status").contains("zombie"))
        return fail(INJERR_NO_PROCESS, "no such process: " + std::to_string(pid));
    *out = new injector{pid};
    return 0;
}

int injector_inject(injector_t *injector, const char *path, void **handle)
{
    const QJsonObject config = configuration();
    record(config, {{"call", "inject"}, {"pid", int(injector->pid)}, {"library", QString::fromLocal8Bit(path)}});
    if (const int code = scripted(config, "inject"))
        return code;
    const QByteArray driver =
        config.value(QLatin1String("driver")).toString(QStringLiteral(INJECTOR_DRIVER_STANDIN)).toLocal8Bit();
    const QByteArray name = processName(injector->pid);
    if (name.isEmpty())
        return fail(INJERR_NO_PROCESS, "no such process: " + std::to_string(injector->pid));
    std::vector<std::string> argv{driver.toStdString(), "--name", name.toStdString()};
    // The driver socket of the test's bridge, which the engine of the device never moves.
    if (const QByteArray socket = qgetenv("VEXIL_DRIVER_SOCKET"); !socket.isEmpty()) {
        argv.emplace_back("--socket");
        argv.push_back(socket.toStdString());
    }
    if (!Platform::StandIn::startDetached(argv))
        return fail(INJERR_OTHER, "cannot start " + driver.toStdString());
    if (handle)
        *handle = injector;
    return 0;
}

int injector_detach(injector_t *injector)
{
    const QJsonObject config = configuration();
    record(config, {{"call", "detach"}, {"pid", int(injector->pid)}});
    delete injector;
    return scripted(config, "detach");
}

const char *injector_error(void)
{
    return lastError.c_str();
}
