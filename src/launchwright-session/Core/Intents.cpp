/*
 * Carries an intent from a caller to a handler application and brings the answer back through a
 * chain of callbacks. The public invokeIntent cleans the hints; after that "Start", "OpenURI" and
 * the remaining intents take paths of their own, which meet again in startOrActivate. The generic
 * path chooses a handler, shares files, starts the application, waits for its bus name and calls
 * it. The "OpenURI" path can also hand the URL over at start or through a D-Bus method from the
 * launch data. setHandlerInvoker has to be called before a handler can be reached.
 */
#include "Core/Intents.h"

#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationRegistry.h"
#include "Core/BelvoDBusInvoker.h"
#include "Core/DBusNameWatcher.h"
#include "Core/FileDescriptors.h"
#include "Core/IntentConfiguration.h"
#include "Core/IntentKeys.h"
#include "Core/IntentResolver.h"
#include "Core/IntentUri.h"
#include "Core/IntentUtils.h"
#include "Core/RuntimeController.h"
#include "Core/Timeout.h"
#include "Core/WindowModel.h"

#include <QDBusArgument>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrl>
#include <caller/QtCallerLog.h>

namespace Core {
namespace {

using StartCb = std::function<void(const ApplicationInstanceId &instance, bool alreadyRunning, const Error &error)>;

/// One bounded wait: whichever of its ends comes first wins; the other then has no effect, also
/// before the time-out object is gone.
struct Wait {
    Timeout *timeout;
    // Shared by all copies of this Wait, since the time-out and the awaited event each hold one in
    // a lambda. With a plain bool each copy would believe it came first.
    std::shared_ptr<bool> over;

    /// True for the first end only.
    bool end() const
    {
        if (*over)
            return false;
        *over = true;
        // Stopping prevents a late expiry. The object is deleted later rather than at once,
        // because end() can run inside the time-out's own callback.
        timeout->stop();
        timeout->deleteLater();
        return true;
    }
};

Wait startWait(int milliseconds, const std::function<void()> &expired)
{
    // The time-out object has no parent, so end() is what frees it. Expiry calls end() as well, so
    // a wait whose event never comes is freed too.
    const Wait wait{new Timeout(nullptr), std::make_shared<bool>(false)};
    wait.timeout->start(milliseconds, [wait, expired] {
        if (wait.end())
            expired();
    });
    return wait;
}

/// A wait for the controller to finish with an application; giving up ends the start with `timedOut`.
Wait startRetryWait(int milliseconds, const Error &timedOut, const StartCb &done)
{
    return startWait(milliseconds, [timedOut, done] { done(ApplicationInstanceId(), false, timedOut); });
}

QString callerApplication(const ClientInfo &client)
{
    return ApplicationId::fromProcessId(client.processId).toString();
}

// The reply for requests that report which instance took them, for example {"instanceId": "..."}.
QJsonObject instanceReply(const ApplicationInstanceId &instance)
{
    return {{QStringLiteral("instanceId"), instance.toString()}};
}

} // namespace

// Each step hands its state on through arguments and lambda copies, so several requests can be
// under way at the same time without mixing. Only the members at the end are shared between them.
// The lambdas hold a bare this, so the object has to outlive the requests.
class IntentsPrivate {
public:
    explicit IntentsPrivate(const Intents::Waits &waits)
        : waits(waits)
    {
    }

    void invokeIntent(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                      const ClientInfo &client, const IntentCallback &reply);
    void handleGeneric(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                       const ClientInfo &client, const IntentCallback &reply);
    void prepareFilesGeneric(const QString &handler, const QString &intent, const QVariantMap &hints,
                             const QJsonObject &data, const QString &caller, std::optional<uid_t> user,
                             const IntentCallback &reply);
    void dispatchGeneric(const QString &handler, const QString &intent, const QVariantMap &hints,
                         const QJsonObject &data, const QString &caller, std::optional<uid_t> user,
                         const IntentCallback &reply);

    void handleStart(const QVariantMap &hints, const ClientInfo &client, const IntentCallback &reply);
    void handleOpenURI(const QVariantMap &hints, const QJsonObject &data, const ClientInfo &client,
                       const IntentCallback &reply);
    void dispatchDocumentPortal(const QString &handler, const QVariantMap &hints, const QJsonObject &data,
                                const QString &caller, std::optional<uid_t> user, const IntentCallback &reply);
    void dispatchOpenURI(const QString &handler, const QUrl &url, const QString &caller, std::optional<uid_t> user,
                         const IntentCallback &reply);
    void invokeHandlerOpenURI(const ApplicationInstanceId &instance, const QUrl &url, const IntentCallback &reply);
    void activateBelvoService(const ApplicationLaunchData &launch, const QString &uri,
                              const ApplicationInstanceId &instance, const IntentCallback &reply);

    void startOrActivate(const ApplicationId &application, const QVariantMap &hints, const QList<QUrl> &urls,
                         const InvocationContext &context, const StartCb &done);
    void retryStartAfterLaunch(const ApplicationId &application, const QVariantMap &hints, const QList<QUrl> &urls,
                               const InvocationContext &context, const StartCb &done);
    void retryStartAfterTermination(const ApplicationId &application, const QVariantMap &hints,
                                    const QList<QUrl> &urls, const InvocationContext &context, const StartCb &done);

    void findHandler(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                     const ClientInfo &client, const IntentUtils::HandlerCallback &done)
    {
        IntentUtils::chooseHandler(&resolver, intent, hints, data, client, done);
    }

    /// Calls back once the instance owns its bus name, or with code 3 after the ready wait.
    void whenReady(const ApplicationInstanceId &instance, const std::function<void(const Error &)> &done);
    void callHandler(const QString &busName, const QString &intent, const QJsonObject &data,
                     const HandlerCompletion &completion);

    const Intents::Waits waits;
    const IntentConfiguration configuration;
    // Empty until setHandlerInvoker is called; callHandler tests it before each use.
    HandlerInvoker invoker;
    IntentResolver resolver;
};

// "Start" is taken first, so a definition file has no influence on it. Next come intents with a
// valid definition, then names beginning with "X-", which need none. Everything else is refused,
// including "OpenURI" when its definition cannot be loaded.
void IntentsPrivate::invokeIntent(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                                  const ClientInfo &client, const IntentCallback &reply)
{
    const bool privileged = client.privileged;
    // Wraps the reply once here, so every path below can report its full error; callers without
    // privileges get the form that Error::forClient makes of it.
    const IntentCallback wrapped = [reply, privileged](const QJsonObject &result, const Error &error) {
        reply(result, privileged ? error : Error::forClient(error));
    };
    if (intent == IntentKeys::Start) {
        handleStart(hints, client, wrapped);
        return;
    }
    IntentConfiguration::Configuration definition;
    if (configuration.loadForIntent(intent, definition, client.user)) {
        // Insert replaces an existing key, so the definition wins: if the caller sends
        // "showDialog" as false and the definition says true, the handlers below see true. Keys
        // found only in the caller's hints stay.
        QVariantMap merged = hints;
        for (auto it = definition.hints.cbegin(); it != definition.hints.cend(); ++it)
            merged.insert(it.key(), it.value());
        if (intent == IntentKeys::OpenURI)
            handleOpenURI(merged, data, client, wrapped);
        else
            handleGeneric(intent, merged, data, client, wrapped);
        return;
    }
    if (intent.startsWith(QLatin1String("X-"))) {
        handleGeneric(intent, hints, data, client, wrapped);
        return;
    }
    // Unknown names are no secret: every caller learns that the intent is not supported.
    reply({}, Error(Error::NotSupported, QString()));
}

void IntentsPrivate::handleGeneric(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                                   const ClientInfo &client, const IntentCallback &reply)
{
    // Looked up now and carried along as text, because the steps below can run much later, for
    // instance after the user has answered a dialog.
    const QString caller = callerApplication(client);
    findHandler(intent, hints, data, client, [=, this](const QString &handler, const Error &error) {
        if (error.isError()) {
            reply({}, error);
            return;
        }
        prepareFilesGeneric(handler, intent, hints, data, caller, client.user, reply);
    });
}

// Files are shared before the application is started, so the data sent to the handler already
// holds the document paths. If sharing fails, the request ends and nothing is started.
void IntentsPrivate::prepareFilesGeneric(const QString &handler, const QString &intent, const QVariantMap &hints,
                                         const QJsonObject &data, const QString &caller, std::optional<uid_t> user,
                                         const IntentCallback &reply)
{
    IntentUtils::shareFiles(data, hints, handler,
                            [=, this](const QJsonObject &shared, const QStringList &, const Error &error) {
                                if (error.isError()) {
                                    reply({}, error);
                                    return;
                                }
                                dispatchGeneric(handler, intent, hints, shared, caller, user, reply);
                            });
}

void IntentsPrivate::dispatchGeneric(const QString &handler, const QString &intent, const QVariantMap &hints,
                                     const QJsonObject &data, const QString &caller, std::optional<uid_t> user,
                                     const IntentCallback &reply)
{
    const bool refocus = hints.value(IntentKeys::RefocusOnReturn).toBool();
    InvocationContext context;
    context.startReason = 3;
    context.requestorId = ApplicationId(caller);
    context.user = user;
    // Hints and URLs stay empty here, because the handler gets the intent through callHandler once
    // it is up. The three steps are nested since each needs the one before: an instance, its bus
    // name, then the call.
    startOrActivate(ApplicationId(handler), {}, {}, context,
                    [=, this](const ApplicationInstanceId &instance, bool, const Error &error) {
                        if (error.isError()) {
                            reply({}, error);
                            return;
                        }
                        whenReady(instance, [=, this](const Error &error) {
                            if (error.isError()) {
                                reply({}, error);
                                return;
                            }
                            callHandler(instance.toString(), intent, data,
                                        [=, this](const QJsonObject &result, const QVariantMap &resultHints,
                                            const Error &error) {
                                            // Runs as soon as the handler has answered, before the
                                            // reply is sent, and also when the handler reports an
                                            // error.
                                            if (refocus)
                                                windowModelLaunchProcess(caller);
                                            // Result hints can name files that the handler passes
                                            // back. Sharing them needs an application id for the
                                            // caller, so without hints or without an id the result
                                            // is returned unchanged.
                                            if (resultHints.isEmpty() || caller.isEmpty()) {
                                                reply(result, error);
                                                return;
                                            }
                                            // The same sharing in the opposite direction: the
                                            // caller is now the receiving application. No user is
                                            // given to cleanHints, as these hints come from the
                                            // handler and not from the caller.
                                            IntentUtils::shareFiles(
                                                result, cleanHints(resultHints, std::nullopt), caller,
                                                [reply](const QJsonObject &shared, const QStringList &,
                                                        const Error &error) { reply(shared, error); });
                                        });
                        });
                    });
}

void IntentsPrivate::handleStart(const QVariantMap &hints, const ClientInfo &client, const IntentCallback &reply)
{
    const ApplicationId application =
        IntentUtils::applicationIdFromHandler(hints.value(IntentKeys::PreferredHandler).toString());
    if (application.isEmpty()) {
        reply({}, Error(Error::InvalidArgs, QStringLiteral("Missing application ID")));
        return;
    }
    // This path does not go through resolveHandlers, which makes the same check for the other
    // intents, so it has to be made here before the start.
    const Error refused = IntentUtils::checkCaller(application, client);
    if (refused.isError()) {
        reply({}, refused);
        return;
    }
    InvocationContext context;
    context.startReason = hints.value(QStringLiteral("startDBus")).toBool() ? 5 : 1;
    context.requestorId = ApplicationId::fromProcessId(client.processId);
    context.user = client.user;
    // Unlike the intent paths, this one passes the hints on to the controller. An application that
    // is already running counts as success: it is activated and its instance id is returned.
    startOrActivate(application, hints, {}, context,
                    [reply](const ApplicationInstanceId &instance, bool, const Error &error) {
                        reply(error.isError() ? QJsonObject() : instanceReply(instance), error);
                    });
}

void IntentsPrivate::handleOpenURI(const QVariantMap &hints, const QJsonObject &data, const ClientInfo &client,
                                   const IntentCallback &reply)
{
    const QJsonValue given = data.value(QStringLiteral("uri"));
    // Of an array only the first element is used: ["a:1", "b:2"] opens "a:1". An empty array, a
    // missing value or one that is not text gives an empty string and is refused below.
    QString text = given.isArray() ? given.toArray().at(0).toString() : given.toString();
    if (text.isEmpty()) {
        reply({}, Error(Error::InvalidArgs, QStringLiteral("Missing URI")));
        return;
    }
    if (text.startsWith(QLatin1Char('/')))
        text.prepend(QStringLiteral("file://"));
    // The data is copied so that the normalised text can replace an array or a bare path.
    // chooseHandler and dispatchDocumentPortal read "uri" as a plain string and would get an empty
    // one from an array.
    QJsonObject request = data;
    request.insert(QStringLiteral("uri"), text);
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        reply({}, Error(Error::InvalidArgs, QStringLiteral("Invalid URI: ") + text));
        return;
    }
    // The URI wraps another intent with hints and data of its own, which replace those of this
    // request. It runs for the same client, so the check on a named handler applies to it as well.
    if (url.scheme() == QLatin1String("intent")) {
        QString problem;
        const auto [name, innerHints, innerData] = IntentUri::fromUri(url, &problem);
        // A problem in the URI is only logged; the request goes on with whatever fromUri returned.
        if (!problem.isEmpty())
            Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), client.user, problem);
        // Only the error is passed on; the result of the wrapped intent is replaced by an empty
        // object.
        invokeIntent(name, innerHints.toVariantMap(), innerData, client,
                     [reply](const QJsonObject &, const Error &error) { reply({}, error); });
        return;
    }
    const QString caller = callerApplication(client);
    findHandler(IntentKeys::OpenURI, hints, request, client, [=, this](const QString &handler, const Error &error) {
        if (error.isError()) {
            reply({}, error);
            return;
        }
        dispatchDocumentPortal(handler, hints, request, caller, client.user, reply);
    });
}

// Lets the handler reach the files before the URL is delivered. Without descriptors the data comes
// back unchanged and the original URI is used.
void IntentsPrivate::dispatchDocumentPortal(const QString &handler, const QVariantMap &hints, const QJsonObject &data,
                                            const QString &caller, std::optional<uid_t> user,
                                            const IntentCallback &reply)
{
    IntentUtils::shareFiles(
        data, hints, handler,
        [=, this](const QJsonObject &shared, const QStringList &documents, const Error &error) {
            if (error.isError()) {
                reply({}, error);
                return;
            }
            // After sharing, this holds a path instead of a URI. A name such as "50%25.txt" shows
            // the difference: parsed as a URL the file would be "50%.txt", while fromLocalFile
            // keeps the name as it is.
            const QString text = shared.value(QStringLiteral("uri")).toString();
            // A document path is a plain path, whatever characters it holds.
            const QUrl url = documents.isEmpty() ? QUrl(text, QUrl::TolerantMode) : QUrl::fromLocalFile(text);
            dispatchOpenURI(handler, url, caller, user, reply);
        });
}

// Delivery depends on three facts: whether the launch data names a D-Bus method, whether the
// handler supports the intent, and whether it was already running. A running application with such
// a method is called through it. Otherwise a handler that supports the intent or was already
// running gets the intent over its bus name. A newly started one without support received the URL
// at its start.
void IntentsPrivate::dispatchOpenURI(const QString &handler, const QUrl &url, const QString &caller,
                                     std::optional<uid_t> user, const IntentCallback &reply)
{
    InvocationContext context;
    context.startReason = 3;
    context.requestorId = ApplicationId(caller);
    context.user = user;
    const ApplicationId application(handler);
    ApplicationRegistry *registry = ApplicationRegistry::instance();
    const ApplicationLaunchData launch = registry->launchData(application);
    const bool legacy = launch.hasDBusMethod();
    const bool supports = registry->handlesIntent(application, IntentKeys::OpenURI);
    // A handler that cannot take the intent gets the URL when it starts.
    const QList<QUrl> urls = supports ? QList<QUrl>() : QList<QUrl>{url};
    startOrActivate(application, {}, urls, context,
                    [=, this](const ApplicationInstanceId &instance, bool alreadyRunning, const Error &error) {
                        if (error.isError()) {
                            reply({}, error);
                        } else if (legacy && alreadyRunning) {
                            // Comes before the general case, so a running application with a D-Bus
                            // method is reached that way even if it also supports the intent.
                            activateBelvoService(launch, url.toString(), instance, reply);
                        } else if (supports || alreadyRunning) {
                            whenReady(instance, [=, this](const Error &error) {
                                if (error.isError())
                                    reply({}, error);
                                else
                                    invokeHandlerOpenURI(instance, url, reply);
                            });
                        } else {
                            // The URL went along with the start, so there is nothing left to
                            // deliver or wait for.
                            reply(instanceReply(instance), Error());
                        }
                    });
}

// What the handler returns is not passed on; the caller gets the instance id and the handler's
// error, if there is one.
void IntentsPrivate::invokeHandlerOpenURI(const ApplicationInstanceId &instance, const QUrl &url,
                                          const IntentCallback &reply)
{
    callHandler(instance.toString(), IntentKeys::OpenURI, {{QStringLiteral("uri"), url.toString()}},
                [reply, instance](const QJsonObject &, const QVariantMap &, const Error &error) {
                    // The caller learns which instance took the URI also when the handler failed.
                    reply(instanceReply(instance), error);
                });
}

// Calls the method named in the launch data and answers with the first of its reply and the
// time-out. Both ends share one Wait, so the caller gets a single answer.
void IntentsPrivate::activateBelvoService(const ApplicationLaunchData &launch, const QString &uri,
                                          const ApplicationInstanceId &instance, const IntentCallback &reply)
{
    const QString service = launch.service;
    const QString failed = QStringLiteral("Failed to invoke D-Bus method on ") + service;
    // Started before the call is made, so the reply handler below has a wait to end however soon
    // the reply comes.
    const Wait wait = startWait(waits.readyMs, [reply, failed] {
        reply({}, Error(Error::HandlerFailed, failed + QStringLiteral(" within 10 seconds")));
    });
    auto *belvo = new BelvoDBusInvoker(service, launch.objectPath, launch.method, wait.timeout);
    QObject::connect(belvo, &BelvoDBusInvoker::replyReceived, [wait, reply, failed, instance](bool ok) {
        // A reply that comes after the time-out stops here, as the caller has already been told of
        // the failure.
        if (!wait.end())
            return;
        if (ok)
            reply(instanceReply(instance), Error());
        else
            reply({}, Error(Error::HandlerFailed, failed));
    });
    // Empty parts between two separators are arguments of their own.
    QStringList arguments = launch.fixedArgs.isEmpty() ? QStringList() : launch.fixedArgs.split(QLatin1Char(';'));
    // The URI goes last. Fixed arguments "a;;b" with the URI u give a, an empty string, b and u.
    // Empty fixed arguments give u alone; splitting them would have added an empty argument in
    // front.
    arguments.append(uri);
    belvo->invoke(arguments);
}

// Turns the controller's answers into one outcome for the caller: a new instance, one that was
// already running, or an error. The two passing states, terminating and launching, lead to a wait
// and another call of this method. That call can meet such a state again and then begins a new
// wait of full length, so the times can add up.
void IntentsPrivate::startOrActivate(const ApplicationId &application, const QVariantMap &hints,
                                     const QList<QUrl> &urls, const InvocationContext &context, const StartCb &done)
{
    RuntimeController::instance()->startApplication(
        application, hints, urls, context, [=, this](const ApplicationInstanceId &instance, const Error &error) {
            switch (error.code()) {
            case Error::NoError:
                done(instance, false, Error());
                break;
            case Error::ApplicationAlreadyRunning:
                windowModelLaunchProcess(application.toString());
                // The controller's instance is not used here; the id is built from the application
                // id, and the flag tells dispatchOpenURI that URLs given for the start have not
                // been delivered by it.
                done(ApplicationInstanceId(application.toString()), true, Error());
                break;
            case Error::ApplicationTerminating:
                Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, context.user,
                                       "Application is terminating %1", {application.toString()});
                retryStartAfterTermination(application, hints, urls, context, done);
                break;
            case Error::ApplicationAlreadyLaunching:
                Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, context.user,
                                       "Application is already launching %1", {application.toString()});
                retryStartAfterLaunch(application, hints, urls, context, done);
                break;
            default:
                done(ApplicationInstanceId(), false, error);
            }
        });
}

// Waits until the launch in progress is reported and then asks again with the same arguments. If
// the application is running by then, the second call activates it instead of starting it. If the
// wait expires, the start ends with the launching error.
void IntentsPrivate::retryStartAfterLaunch(const ApplicationId &application, const QVariantMap &hints,
                                           const QList<QUrl> &urls, const InvocationContext &context,
                                           const StartCb &done)
{
    const Wait wait = startRetryWait(
        waits.launchMs, Error(Error::ApplicationAlreadyLaunching, QStringLiteral("Application launch timeout")), done);
    const QString id = application.toString();
    // The time-out object is the context of the connection, so the connection disappears with it
    // and needs no explicit disconnect.
    QObject::connect(RuntimeController::instance(), &RuntimeController::applicationStarted, wait.timeout,
                     [=, this](const ApplicationRecord &record) {
                         // The id is compared first on purpose: end() may be called only for the
                         // right application. The other way round, the start of any other
                         // application would use up the wait and this request would get no answer.
                         if (ApplicationId::fromProcessId(record.id).toString() == id && wait.end())
                             startOrActivate(application, hints, urls, context, done);
                     });
}

// Waits for the old process to go and then repeats the start with the same arguments. If the wait
// expires, the start ends with the terminating error.
void IntentsPrivate::retryStartAfterTermination(const ApplicationId &application, const QVariantMap &hints,
                                                const QList<QUrl> &urls, const InvocationContext &context,
                                                const StartCb &done)
{
    const Wait wait = startRetryWait(
        waits.terminationMs, Error(Error::ApplicationTerminating, QStringLiteral("Application termination timeout")),
        done);
    // The first instance ends under the application's own id.
    const QString id = application.toString();
    QObject::connect(RuntimeController::instance(), &RuntimeController::applicationTerminated, wait.timeout,
                     [=, this](const QString &processId) {
                         // The signal comes for every process, so the id is tested before end(); a
                         // foreign process must not use up the wait. The retry is then queued on
                         // the controller and not on the time-out object, which is already due for
                         // deletion and would take the queued call with it.
                         if (processId != id || !wait.end())
                             return;
                         // The controller finishes with the ended process before the start is tried again.
                         QMetaObject::invokeMethod(
                             RuntimeController::instance(),
                             [=, this] { startOrActivate(application, hints, urls, context, done); },
                             Qt::QueuedConnection);
                     });
}

// An application that has been started may not have its bus name yet, and a call sent too early
// would miss it. This delays the call until the name appears or the ready wait expires.
void IntentsPrivate::whenReady(const ApplicationInstanceId &instance, const std::function<void(const Error &)> &done)
{
    const Wait wait = startWait(waits.readyMs, [done] {
        done(Error(Error::HandlerFailed, QStringLiteral("Application not ready within 10 seconds")));
    });
    // The time-out object is passed along with the callback, and the test of end() ignores a name
    // that appears after the wait has expired.
    DBusNameWatcher::instance()->whenNameAppears(instance.toString(), wait.timeout, [wait, done] {
        if (wait.end())
            done(Error());
    });
}

// The one place where a handler is called, used by the generic path and by "OpenURI". The
// completion carries the handler's result, its hints and an error.
void IntentsPrivate::callHandler(const QString &busName, const QString &intent, const QJsonObject &data,
                                 const HandlerCompletion &completion)
{
    if (!invoker) {
        // Without a way to reach the handler the request would never end.
        qWarning() << "No handler invoker set for intent" << intent;
        completion({}, {}, Error(Error::Failed, QStringLiteral("No handler invoker")));
        return;
    }
    invoker(busName, intent, data, completion);
}

Intents::Intents(QObject *parent)
    : Intents(Waits(), parent)
{
}

Intents::Intents(const Waits &waits, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<IntentsPrivate>(waits))
{
}

// Defined here because IntentsPrivate is a complete type only in this file, which deleting it
// through the smart pointer requires.
Intents::~Intents() = default;

// Applies to calls made from now on, including those of requests already under way that have not
// reached their handler. An empty function makes callHandler fail with an error.
void Intents::setHandlerInvoker(const HandlerInvoker &invoker)
{
    d->invoker = invoker;
}

// Hints from outside are cleaned once here, so the private methods can read them as ordinary
// values. Intents wrapped in a URI enter at the private method instead, as their hints come from
// JSON and hold no D-Bus arguments.
void Intents::invokeIntent(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                           const ClientInfo &client, const IntentCallback &callback)
{
    d->invokeIntent(intent, cleanHints(hints, client.user), data, client, callback);
}

// Turns hints that are still marshalled D-Bus arguments into types the rest of the code can read.
// Ordinary values such as strings and booleans are copied unchanged, string lists and lists of
// descriptors are unpacked, and other containers are left out with a warning. The remaining hints
// are kept even if one is dropped.
QVariantMap cleanHints(const QVariantMap &hints, std::optional<uid_t> user)
{
    QVariantMap result;
    for (auto it = hints.cbegin(); it != hints.cend(); ++it) {
        if (it.value().userType() != qMetaTypeId<QDBusArgument>()) {
            result.insert(it.key(), it.value());
            continue;
        }
        const QDBusArgument argument = it.value().value<QDBusArgument>();
        // The signature selects the conversion: "as" is an array of strings, used for instance for
        // "readFiles", and "ah" an array of file descriptors, as in "readFds". A map, "a{sv}",
        // matches neither and is dropped.
        const QString signature = argument.currentSignature();
        if (signature == QLatin1String("as")) {
            result.insert(it.key(), qdbus_cast<QStringList>(argument));
        } else if (signature == QLatin1String("ah")) {
            QVector<FileDescriptor> descriptors;
            // The array has to be opened before its elements can be read and closed after the last
            // one. An empty array skips the loop and yields an empty list, which the sharing code
            // treats like a missing hint.
            argument.beginArray();
            while (!argument.atEnd()) {
                QDBusUnixFileDescriptor descriptor;
                argument >> descriptor;
                descriptors.append(FileDescriptor(descriptor.fileDescriptor()));
            }
            argument.endArray();
            // Stored as a vector of FileDescriptor, the type that fileDescriptorsHint looks for
            // when files are shared.
            result.insert(it.key(), QVariant::fromValue(descriptors));
        } else {
            Caller::warnAboutCaller(
                *QLoggingCategory::defaultCategory(), user,
                QStringLiteral("Unexpected complex D-Bus type for hint \"%1\"").arg(Caller::shownText(it.key())));
        }
    }
    return result;
}

} // namespace Core
