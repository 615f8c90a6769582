/*
 * Builds a plain QObject, owned by its parent when one is given.
 */
#include "locationsettings/GlobalSettings.h"

namespace Talvor::Location {

GlobalSettings::GlobalSettings(QObject *parent)
    : QObject(parent)
{
}

} // namespace Talvor::Location
