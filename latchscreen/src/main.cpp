/*
 * Starts the unlock screen unless the system bus shows that the home screen is running. That check
 * comes first, before there is an application object. The event filter, the translator and the QML
 * types are then set up before the scene is loaded, because loading it resolves its imports. The
 * event loop's result becomes the exit code.
 */
#include "Call.h"
#include "Compositor.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDebug>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QTranslator>
#include <memory>
#include <talvorapp/Application.h>
#include <talvorapp/TabletToTouchEventFilter.h>

namespace {

/// The unlock screen stands in for the home screen: while the home screen runs it has no place.
bool checkCanStart()
{
    // A connection of its own: the application object, which the shared connections want, comes later.
    const QString connectionName = QStringLiteral("latchscreen-start-guard");
    // A failed query leaves this true, so a bus error does not keep the unlock screen from
    // starting; only a valid reply that the name has an owner does.
    bool canStart = true;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        call << QStringLiteral("org.tuvomobile.glimmark");
        const QDBusReply<bool> reply = bus.call(call);
        if (!reply.isValid()) {
            qWarning() << "Failed to query glimmark availability:" << reply.error().message();
        } else if (reply.value()) {
            qWarning() << "Glimmark is running, latchscreen should not start";
            canStart = false;
        }
    }
    // The block above has already destroyed `bus` and the reply, so no local handle still refers
    // to the connection when its name is dropped.
    QDBusConnection::disconnectFromBus(connectionName);
    return canStart;
}

// The QML engine takes ownership of the singleton that this returns, so nothing here deletes it.
QObject *compositorProvider(QQmlEngine *, QJSEngine *)
{
    return new Talvor::Compositor;
}

} // namespace

int main(int argc, char **argv)
{
    if (!checkCanStart())
        return 0;

    QGuiApplication *application = Talvor::Application::application(argc, argv);
    application->setOrganizationName(QStringLiteral("ru.zyl"));
    application->setApplicationName(QStringLiteral("latchscreen"));

    TabletToTouchEventFilter tabletFilter;
    // installEventFilter() takes no ownership; the filter is a local of main and stays alive
    // throughout exec().
    application->installEventFilter(&tabletFilter);

    // Engineering English, until the last user's own catalogues are loaded.
    auto *engineeringEnglish = new QTranslator(application);
    engineeringEnglish->load(application->applicationName() + QStringLiteral("_eng_en"),
                             QStringLiteral("/usr/share/translations"));
    application->installTranslator(engineeringEnglish);

    std::unique_ptr<QQuickView> view(Talvor::Application::createView());
    qmlRegisterSingletonType<Talvor::Compositor>("ru.zyl.latchscreen", 1, 0, "Compositor", compositorProvider);
    qmlRegisterType<Talvor::Call>("ru.zyl.latchscreen", 1, 0, "Call");

    view->setSource(Talvor::Application::pathTo(QStringLiteral("qml/main.qml")));
    view->setColor(QColor(0, 0, 0, 255));
    view->showFullScreen();
    return application->exec();
}
