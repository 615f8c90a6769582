/*
 * Runs both registrations inside a static initialiser, so repeated or concurrent calls register
 * only once.
 */
#include "QVariantMapMap.h"

#include <QDBusMetaType>

void registerQVariantMapMap()
{
    static const bool registered = [] {
        qRegisterMetaType<QVariantMapMap>("QVariantMapMap");
        qDBusRegisterMetaType<QVariantMapMap>();
        return true;
    }();
    Q_UNUSED(registered)
}
