/*
 * Lets tests run the prompt service in their own process and talk to it as separate bus clients.
 * Calls are asynchronous and waiting is done by spinning, so the service can go on answering
 * meanwhile. FrontEnd takes the place of the QML side: it records what the manager signals and can
 * queue each new prompt at once.
 */
#include "AskWindowWorld.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <atomic>
#include <support/qt/SpinUntil.h>
#include <thread>

TestSupport::DconfSession &AskWindowWorld::session()
{
    static TestSupport::DconfSession instance;
    return instance;
}

QDBusConnection AskWindowWorld::client(const QString &name)
{
    // Each distinct name gives a connection with its own bus identity, so one test can act as both
    // a prompt's owner and a stranger.
    return QDBusConnection::connectToBus(QString::fromStdString(session().busAddress()), name);
}

QDBusPendingCall AskWindowWorld::call(const QDBusConnection &connection, const QString &path, const QString &interface,
                                      const QString &method, const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("com.vinta.askwindow"), path, interface, method);
    message.setArguments(arguments);
    return connection.asyncCall(message);
}

bool AskWindowWorld::answered(QDBusPendingCall &call)
{
    return spinUntil([&] { return call.isFinished(); });
}

TestSupport::ProcessResult AskWindowWorld::runServing(const std::vector<std::string> &argv)
{
    TestSupport::ProcessResult result;
    std::atomic<bool> done{false};
    // The program runs on a second thread because its calls are answered by this thread's event
    // loop; waiting for it here without spinning would leave them unanswered.
    std::thread runner([&] {
        result = TestSupport::Process::run(argv);
        done = true;
    });
    spinUntil([&] { return done.load(); }, 30000);
    runner.join();
    return result;
}

void AskWindowWorld::flush(const QDBusConnection &connection)
{
    // The bus keeps the order of messages from one connection, so an answer to this call means the
    // service has already received those sent earlier on it.
    QDBusPendingCall introspected =
        call(connection, QStringLiteral("/com/vinta/askwindow"), QStringLiteral("org.freedesktop.DBus.Introspectable"),
             QStringLiteral("Introspect"));
    answered(introspected);
}

bool AskWindowWorld::pathExists(const QString &path)
{
    // Prompts go by deferred deletion, which a test's own event processing does not reach.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return AskWindow::bus().objectRegisteredAt(path) != nullptr;
}

FrontEnd::FrontEnd(AskWindowManager &manager, bool queueEach)
    : m_manager(manager)
    , m_queueEach(queueEach)
{
    for (auto signal : {&AskWindowManager::createTermsPrompt, &AskWindowManager::createStorageDevicePrompt,
                        &AskWindowManager::createInfoWindow, &AskWindowManager::createPermissionPrompt})
        connect(&manager, signal, this, &FrontEnd::made);
    connect(&manager, &AskWindowManager::showPromptUi, this,
            [this](const QVariantMap &config) { shown.append(config); });
    connect(&manager, &AskWindowManager::hidePromptUi, this, [this] { ++hidden; });
}

void FrontEnd::made(const QVariant &id, const QVariantMap &config)
{
    ids.append(id.toULongLong());
    configs.append(config);
    // The manager creates the prompt before emitting the signal, so the id can be queued from
    // inside the handler. Otherwise the test decides what to do with the recorded ids.
    if (m_queueEach)
        m_manager.queue(id, config);
}
