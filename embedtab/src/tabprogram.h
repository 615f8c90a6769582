// What the library and the tab program agree on: the program, its socket and its object.
#pragma once

#include <QString>

namespace TabProgram {

inline const QString Program = QStringLiteral("/usr/libexec/ru.talvoros.EmbedTab");
// Joined with the path into one argument, such as --socket=/tmp/x/dbus_socket.
inline const QString SocketArgument = QStringLiteral("--socket=");
inline const QString SocketFile = QStringLiteral("dbus_socket");
// Registered process-wide by Qt, so it must be freed before each new connection.
inline const QString ConnectionName = QStringLiteral("embedtab");
inline const QString ObjectPath = QStringLiteral("/");
inline const QString Interface = QStringLiteral("ru.talvoros.EmbedTab");

// The load methods take a URL and the action-list flag; HideEmbedTab takes no arguments.
inline const QString LoadPage = QStringLiteral("LoadPage");
inline const QString LoadAuthPage = QStringLiteral("LoadAuthPage");
inline const QString HideEmbedTab = QStringLiteral("HideEmbedTab");

// Signals from the program. EmbedTabBase relays them except Finished, which AuthEmbedTab connects.
inline const QString BeginLoad = QStringLiteral("BeginLoad");
inline const QString EndLoad = QStringLiteral("EndLoad");
inline const QString ErrorLoad = QStringLiteral("ErrorLoad");
inline const QString Closed = QStringLiteral("Closed");
inline const QString HideApp = QStringLiteral("HideApp");
inline const QString Finished = QStringLiteral("Finished");

} // namespace TabProgram
