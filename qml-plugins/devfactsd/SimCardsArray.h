#pragma once

#include <QList>
#include <QMetaType>
#include <QVariantMap>

/// The SIM cards as the device-information service sends them: one map per card (D-Bus "aa{sv}").
using SimCardsArray = QList<QVariantMap>;
