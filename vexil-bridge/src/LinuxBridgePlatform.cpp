/*
 * Starts applications as child processes with the driver hook library preloaded, so that the
 * driver runs inside them. lauchAppPlatform() finds the program stored for a socket and passes it
 * to lauchAppStandalone(), at most five times, until a start is under way. Each QProcess is a
 * child of the platform object and is deleted once it has finished or failed to start.
 */
#include "LinuxBridgePlatform.h"

#include <QDebug>
#include <QProcess>

LinuxBridgePlatform::LinuxBridgePlatform(QObject *parent, int forwardTimeoutMs)
    : GenericBridgePlatform(parent, forwardTimeoutMs)
{
    qDebug() << "LinuxBridgePlatform::LinuxBridgePlatform(QObject*)";
}

bool LinuxBridgePlatform::lauchAppPlatform(ITransportClient *socket)
{
    qDebug() << Q_FUNC_INFO;
    const QString name = appNames.value(socket);
    // With no path stored for the socket, the application's name itself serves as the program.
    const QString program = appPaths.value(socket, name);
    for (int attempt = 0; attempt < 5; ++attempt) {
        qDebug() << Q_FUNC_INFO << socket << name << " Launching try: " << attempt;
        if (lauchAppStandalone(socket, program, {}))
            return true;
    }
    return false;
}

bool LinuxBridgePlatform::lauchAppStandalone(ITransportClient *, const QString &program, const QStringList &arguments)
{
    qDebug().noquote() << Q_FUNC_INFO << program + "(" + arguments.join(QLatin1String(", ")) + ")";
    auto *process = new QProcess(this);
    // The driver comes up inside the application and announces it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libvexil-driver-hook.so"));
    process->setProcessEnvironment(environment);
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
            [process, program](int exitCode) {
                qDebug() << "process" << program << "finished with code:" << exitCode;
                process->deleteLater();
            });
    // A program that failed to start emits no finished(), so the process is freed here; after a
    // crash finished() still comes. deleteLater() keeps the object valid for the state check below
    // even when start() fails at once.
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start(program, arguments, QIODevice::ReadWrite);
    return process->state() != QProcess::NotRunning;
}
