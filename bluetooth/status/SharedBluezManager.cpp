/*
 * Keeps only a weak reference to the manager, so a call made after the last holder let go builds
 * and initialises a new one.
 */
#include "SharedBluezManager.h"

#include <BluezQt/InitManagerJob>
#include <BluezQt/Manager>
#include <QDebug>
#include <QWeakPointer>

BluezQt::ManagerPtr sharedBluezManager()
{
    static QWeakPointer<BluezQt::Manager> current;
    if (BluezQt::ManagerPtr manager = current.toStrongRef())
        return manager;

    BluezQt::ManagerPtr manager(new BluezQt::Manager);
    // Stored before init starts, so a call made while initialisation is pending gets the same
    // manager.
    current = manager;
    BluezQt::InitManagerJob *job = manager->init();
    QObject::connect(job, &BluezQt::InitManagerJob::result, job, [](BluezQt::InitManagerJob *finished) {
        if (finished->error())
            qWarning() << "Bluetooth manager could not be initialized:" << finished->errorText();
    });
    job->start();
    return manager;
}
