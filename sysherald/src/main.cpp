/*
 * Sets up the translations, creates one notifier or watcher for each kind of event, and then runs
 * the event loop. The translators are installed first, so no notifier can look up a text before
 * them. Everything is a child of the application object and is destroyed with it.
 */
#include "BatteryNotifier.h"
#include "DiskSpaceWatcher.h"
#include "ShutdownNotifier.h"
#include "SubstitutorNotifier.h"
#include "ThermalNotifier.h"
#include "UsbAudioNotifier.h"
#include "UsbDeviceNotifier.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <systemsettings/deviceinfo.h>

namespace {

const QString CatalogueName = QStringLiteral("ru.talvoros.sysherald");
const QString CatalogueDirectory = QStringLiteral("/usr/share/translations");

} // namespace

int main(int argc, char **argv)
{
    // Qt aborts a process whose real and effective user differ unless this is set, and it has to
    // be set before the application object is built.
    QCoreApplication::setSetuidAllowed(true);
    QCoreApplication application(argc, argv);

    // The locale's catalogue, installed last, is searched first; the English one fills its gaps.
    auto *english = new QTranslator(&application);
    if (english->load(CatalogueName + QStringLiteral("_eng_en"), CatalogueDirectory))
        QCoreApplication::installTranslator(english);
    auto *local = new QTranslator(&application);
    // For a German locale this tries names such as `ru.talvoros.sysherald-de_DE.qm`, then less
    // specific ones; without a match the English catalogue serves alone.
    if (local->load(QLocale(), CatalogueName, QStringLiteral("-"), CatalogueDirectory))
        QCoreApplication::installTranslator(local);

    // Only a device with a battery hears of charging.
    if (DeviceInfo().hasFeature(DeviceInfo::FeatureBattery))
        new BatteryNotifier(&application);
    new DiskSpaceWatcher(&application);
    new ShutdownNotifier(&application);
    new ThermalNotifier(&application);
    new UsbAudioNotifier(&application);
    new SubstitutorNotifier(&application);
    new UsbDeviceNotifier(&application);

    return application.exec();
}
