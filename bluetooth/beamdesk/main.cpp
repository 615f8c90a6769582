// ru.talvoros.beamdesk: receives the files pushed to the device over Bluetooth.
#include "ObexAgentEndpoint.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QTranslator>
#include <QUrl>
#include <caller/QtConnectionReader.h>

namespace {

const QString Catalogue = QStringLiteral("ru.talvoros.btpairer");
const QString TranslationDirectory = QStringLiteral("/usr/share/translations");

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication application(argc, argv);
    // Read the session bus never paused, each caller held to what its calls may hold: any session
    // client may call, and a flood of large calls would otherwise leave the program unread.
    Caller::QtConnectionReader::install(QDBusConnection::sessionBus());

    // The agent program's catalogue serves both.
    QTranslator engineering;
    if (engineering.load(Catalogue + QStringLiteral("_eng_en"), TranslationDirectory))
        application.installTranslator(&engineering);
    QTranslator local;
    if (local.load(QLocale(), Catalogue, QStringLiteral("-"), TranslationDirectory))
        application.installTranslator(&local);

    QQmlApplicationEngine engine;
    registerObexTransferTypes();
    const QUrl scene = QUrl::fromLocalFile(QStringLiteral("/usr/share/ru.talvoros.beamdesk/qml/main.qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &application,
        [scene](QObject *created, const QUrl &url) {
            if (!created && url == scene)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(scene);
    return application.exec();
}
