// ru.talvoros.beamdesk: receives the files pushed to the device over Bluetooth.
#include "ObexAgentEndpoint.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QTranslator>
#include <QUrl>

namespace {

const QString Catalogue = QStringLiteral("ru.talvoros.btpairer");
const QString TranslationDirectory = QStringLiteral("/usr/share/translations");

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication application(argc, argv);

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
