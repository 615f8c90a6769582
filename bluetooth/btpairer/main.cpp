#include "BluetoothObexSystemAgent.h"
#include "BluetoothObexSystemAgentAdaptor.h"
#include "BluetoothSystemAgent.h"
#include "BluetoothSystemAgentAdaptor.h"
#include "RegisterDBusService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QTranslator>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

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
