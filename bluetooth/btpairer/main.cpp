#include "BluetoothObexSystemAgent.h"
#include "BluetoothObexSystemAgentAdaptor.h"
#include "BluetoothSystemAgent.h"
#include "BluetoothSystemAgentAdaptor.h"
#include "RegisterDBusService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QTranslator>
#include <caller/QtConnectionReader.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Read the buses it serves on, never paused, each caller held to what its calls may hold: any
    // session client may call, and a flood of large calls would otherwise leave the program unread.
    Caller::QtConnectionReader::install(QDBusConnection::sessionBus());
    Caller::QtConnectionReader::install(QDBusConnection::systemBus());

    const QString translations = QStringLiteral("/usr/share/translations");
    QTranslator engineering;
    if (engineering.load(QStringLiteral("ru.talvoros.btpairer_eng_en"), translations))
        QCoreApplication::installTranslator(&engineering);
    QTranslator localized;
    if (localized.load(QLocale(), QStringLiteral("ru.talvoros.btpairer"), QStringLiteral("-"), translations))
        QCoreApplication::installTranslator(&localized);

    auto *pairingAgent = new BluetoothSystemAgent(&app);
    auto *pairingObject = new QObject(&app);
    new BluetoothSystemAgentAdaptor(pairingAgent, pairingObject);
    registerDBusService(QDBusConnection::sessionBus(), QStringLiteral("/btpairer"),
                        QStringLiteral("ru.talvoros.btpairer"), pairingObject);

    auto *obexAgent = new BluetoothObexSystemAgent(&app);
    new BluetoothObexSystemAgentAdaptor(obexAgent);
    registerDBusService(QDBusConnection::sessionBus(), QStringLiteral("/bluetoothobexagent"),
                        QStringLiteral("ru.talvoros.bluetoothobexagent"), obexAgent);

    return app.exec();
}
