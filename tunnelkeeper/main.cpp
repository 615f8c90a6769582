// ru.talvoros.tunnelkeeper: the user session's VPN credentials agent and its dialog.
#include "ConnmanTunnelKeeperAdaptor.h"
#include "TunnelKeeper.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTranslator>
#include <QUrl>
#include <QtDebug>

namespace {

const QString ProgramName = QStringLiteral("ru.talvoros.tunnelkeeper");
const QString TranslationDirectory = QStringLiteral("/usr/share/translations");
const QString HomeCatalogue = QStringLiteral("glimmark-vinta-home");

void installTranslations(QCoreApplication &application)
{
    auto *engineering = new QTranslator(&application);
    const QString engineeringFile = QStringLiteral("%1_eng_en").arg(ProgramName);
    if (engineering->load(engineeringFile, TranslationDirectory))
        application.installTranslator(engineering);
    else
        qWarning().noquote() << "Can't find engineering english translation." << engineeringFile;

    auto *own = new QTranslator(&application);
    if (own->load(QLocale(), ProgramName, QStringLiteral("-"), TranslationDirectory))
        application.installTranslator(own);

    auto *home = new QTranslator(&application);
    if (home->load(QLocale(), HomeCatalogue, QStringLiteral("-"), TranslationDirectory))
        application.installTranslator(home);
    else
        qWarning().noquote() << QStringLiteral("Can't find translation \"%1\".").arg(HomeCatalogue);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    installTranslations(application);
    application.setQuitOnLastWindowClosed(false);

    auto *agent = new TunnelKeeper(&application);
    new ConnmanTunnelKeeperAdaptor(agent);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(TunnelKeeper::AgentPath, agent, QDBusConnection::ExportAdaptors))
        qWarning("Unable to register object at path %s: %s", qPrintable(TunnelKeeper::AgentPath),
                 qPrintable(bus.lastError().message()));
    agent->registerTunnelKeeper();

    int status = 0;
    {
        QQmlApplicationEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("tunnelKeeper"), agent);
        const QUrl dialog = QUrl::fromLocalFile(QStringLiteral("/usr/share/%1/qml/main.qml").arg(ProgramName));
        QObject::connect(
            &engine, &QQmlApplicationEngine::objectCreated, &application,
            [dialog](QObject *created, const QUrl &url) {
                if (!created && url == dialog)
                    QCoreApplication::exit(-1);
            },
            Qt::QueuedConnection);
        QObject::connect(&engine, &QQmlEngine::quit, &application, &QCoreApplication::quit);
        engine.load(dialog);
        status = application.exec();
    }
    // Gone before the bus connections close, so that the daemon hears of it.
    delete agent;
    return status;
}
