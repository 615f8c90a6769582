#pragma once

#include <QMap>
#include <QMetaType>
#include <QVariantMap>

/// An object's interfaces with their properties, as the object-manager signals carry them (a{sa{sv}}).
using QVariantMapMap = QMap<QString, QVariantMap>;
Q_DECLARE_METATYPE(QVariantMapMap)

/// Registers `QVariantMapMap` with the meta-type system and its D-Bus marshalling, once per process.
void registerQVariantMapMap();
