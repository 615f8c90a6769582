#pragma once

#include "support/qt/SpinUntil.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnv.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QThread>

/// One private session bus for every test of this process; Qt keeps its bus connections until exit.
inline const std::string &commonSessionBus()
{
    struct Bus {
        TestSupport::PrivateBus bus{"session"};
        TestSupport::ScopedEnv env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    };
    static Bus instance;
    return instance.bus.address();
}

inline QDBusConnection commonConnection(const QString &name)
{
    return QDBusConnection::connectToBus(QString::fromStdString(commonSessionBus()), name);
}

