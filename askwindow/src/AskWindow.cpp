/*
 * Holds the error names and texts the prompt code answers with, opens the bus connection it talks
 * on, and builds the plain reply for callers that need no details of the result.
 */
#include "AskWindow.h"

#include <QDBusVariant>

Q_LOGGING_CATEGORY(askWindowLog, "com.vinta.askwindow", QtWarningMsg)

namespace AskWindow {

const QString DeclinedError = QStringLiteral("com.vinta.askwindow.Declined");
const QString DeclinedText = QStringLiteral("User declined the dialog or it timed out");
const QString CanceledError = QStringLiteral("com.vinta.askwindow.Canceled");
const QString CanceledByOwnerText = QStringLiteral("The dialog was canceled by its owner");
const QString CanceledByOtherText = QStringLiteral("The dialog was canceled by another process");

QDBusConnection bus()
{
    // The static initializer runs once, so the connection is opened a single time; later calls
    // look it up by its name.
    static const QString name = [] {
        const QString connection = QStringLiteral("askwindow");
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
        return connection;
    }();
    return QDBusConnection(name);
}

QDBusMessage acceptedReply(const QDBusMessage &request, const QVariantMap &)
{
    return request.createReply(QVariant::fromValue(QDBusVariant(true)));
}

} // namespace AskWindow
