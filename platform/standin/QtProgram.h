#pragma once

// The command line of the stand-ins written with QtDBus (header only, as VirtualObject.h).

#include <QDBusConnection>
#include <QDBusError>
#include <QStringList>
#include <optional>
#include <string>

namespace Platform::StandIn {

/// `[--config <file>] [--system | --session | --address <address>]`, as every stand-in takes it.
struct QtCommandLine {
    std::optional<std::string> configFile;
    bool session = false;
    std::optional<std::string> address;
};

/// The command line of `args` (the program's own name first); none when it is not understood.
inline std::optional<QtCommandLine> parseQtCommandLine(const QStringList &args, bool sessionByDefault)
{
    QtCommandLine line;
    line.session = sessionByDefault;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--config") && hasValue)
            line.configFile = args[++i].toStdString();
        else if (arg == QLatin1String("--address") && hasValue)
            line.address = args[++i].toStdString();
        else if (arg == QLatin1String("--system"))
            line.session = false;
        else if (arg == QLatin1String("--session"))
            line.session = true;
        else
            return std::nullopt;
    }
    return line;
}

/// The bus the command line names; `name` names the connection made to an address.
inline QDBusConnection connectQtBus(const QtCommandLine &line, const QString &name)
{
    if (line.address)
        return QDBusConnection::connectToBus(QString::fromStdString(*line.address), name);
    return line.session ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
}

} // namespace Platform::StandIn
