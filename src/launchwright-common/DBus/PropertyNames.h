#pragma once

#include <QString>

/// Names of the standard properties interface and of the memory-pressure object that sends its own signals.
namespace DBus {

extern const QString PropertiesInterface;
extern const QString PropertiesChangedMember;
extern const QString MemoryPressureInterface;
extern const QString MemoryPressurePath;
extern const QString MemoryLevelProperty;

} // namespace DBus
