// A sample application of the push daemon for scripts: registers its application id, waits for
// the daemon to tell it of pushes and fetches them, printing each step on its output. Exits 0 once
// it fetched at least one push, 1 when the daemon refuses or a step takes longer than the time
// given in seconds (default 60).
#include "service/Push.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <cstdio>

using Talvor::PushNotifications::Push;
using Talvor::PushNotifications::PushList;

namespace {

const QString Service = QStringLiteral("ru.zylnet.PushwellDaemon");
const QString Path = QStringLiteral("/ru/zylnet/PushwellDaemon");

// Flushes after each line, so a script reading through a pipe sees every step as it happens.
void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class SampleApplication : public QObject {
    Q_OBJECT
public:
    SampleApplication(QDBusConnection bus, QString applicationId)
        : m_bus(std::move(bus))
        , m_applicationId(std::move(applicationId))
    {
        // Both signals are connected before start() calls Registrate, so one sent right after the
        // registration is not missed. The slots are named by string and looked up at run time, so
        // renaming one means changing its SLOT() text as well.
        m_bus.connect(Service, Path, Service, QStringLiteral("RegistrationStatus"), this,
                      SLOT(registrationStatus(QDBusMessage)));
        m_bus.connect(Service, Path, Service, QStringLiteral("NotificationsAvailable"), this,
                      SLOT(notificationsAvailable()));
    }
    void start()
    {
        print(QStringLiteral("%1 on the bus as %2 calls Registrate").arg(m_applicationId, m_bus.baseService()));
        // The call is asynchronous, so the event loop keeps delivering signals and the time limit
        // keeps running while the daemon works on it.
        auto *watcher = new QDBusPendingCallWatcher(call(QStringLiteral("Registrate")), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            if (finished->isError())
                return fail(QStringLiteral("Registrate failed: ") + finished->error().message());
            // Its window is on screen, so the daemon signals pushes rather than starting it.
            auto message = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("UpdateWindowStatus"));
            // Built by hand because call() would put the application id as the argument, where
            // this method is sent only the window's state.
            message << true;
            m_bus.call(message);
        });
    }

private slots:
    void registrationStatus(const QDBusMessage &message)
    {
        // value() yields an empty QVariant past the end of the list, so a signal with fewer
        // arguments prints empty fields.
        const auto arguments = message.arguments();
        print(QStringLiteral("RegistrationStatus: registration=%1 status=%2 error='%3'")
                  .arg(arguments.value(0).toString(), arguments.value(1).toString(), arguments.value(2).toString()));
        if (arguments.value(1).toInt() != 0)
            fail(QStringLiteral("the registration failed"));
    }
    void notificationsAvailable()
    {
        print(QStringLiteral("NotificationsAvailable; calling GetPushNotifications"));
        QDBusPendingReply<PushList> reply = call(QStringLiteral("GetPushNotifications"));
        // Blocks until the daemon has answered, so the pushes are printed before any other signal
        // is handled.
        reply.waitForFinished();
        if (reply.isError())
            fail(QStringLiteral("GetPushNotifications failed: ") + reply.error().message());
        // After an error this is an empty list: the next line reports 0 pushes, and the exit code
        // 1 set by fail() stands.
        const PushList pushes = reply.value();
        print(QStringLiteral("GetPushNotifications answered %1 push(es)").arg(pushes.size()));
        for (const Push &push : pushes)
            print(QStringLiteral("  data='%1' title='%2' message='%3'").arg(push.data, push.title, push.message));
        // An empty answer does not end the program; it goes on waiting for another signal until
        // the time runs out.
        if (!pushes.isEmpty())
            QCoreApplication::exit(0);
    }

private:
    QDBusPendingCall call(const QString &method)
    {
        auto message = QDBusMessage::createMethodCall(Service, Path, Service, method);
        message << m_applicationId;
        return m_bus.asyncCall(message);
    }
    // exit() only asks the event loop to end, so the calling function carries on after this
    // returns.
    static void fail(const QString &why)
    {
        print(why);
        QCoreApplication::exit(1);
    }

    QDBusConnection m_bus;
    QString m_applicationId;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Wrong usage exits with 2, which a script can tell from the 1 of a refusal or a timeout.
    if (arguments.size() < 2) {
        std::fputs("usage: push-sample-application APPLICATION-ID [SECONDS]\n", stderr);
        return 2;
    }
    // QtDBus can turn a reply into a PushList only once the type is registered, so this comes
    // before any call.
    Talvor::PushNotifications::registerPushTypes();
    SampleApplication sample(QDBusConnection::systemBus(), arguments.at(1));
    // An argument of "90" gives 90000 ms. Text that is no number reads as 0, so the timer fires as
    // soon as the event loop runs.
    QTimer::singleShot(arguments.value(2, QStringLiteral("60")).toInt() * 1000, [] {
        print(QStringLiteral("no push arrived in time"));
        QCoreApplication::exit(1);
    });
    // Deferred into the event loop, because QCoreApplication::exit(), which fail() relies on, has
    // no effect before exec() is running.
    QTimer::singleShot(0, [&sample] { sample.start(); });
    return QCoreApplication::exec();
}

#include "PushSampleApplication.moc"
