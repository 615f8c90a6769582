/*
 * Decides which application handles an intent and passes the request's files to it through the
 * document portal. chooseHandler lets resolveHandlers collect the candidates and any choice that
 * needs no dialog, then either answers at once or asks the user through the resolver. shareFiles
 * runs a FileExporter, which collects the answers for the read and the write files and reports
 * once with the rewritten data. Results travel through callbacks, some of which run before the
 * function returns and some later.
 */
#include "Core/IntentUtils.h"

#include "Core/ApplicationRegistry.h"
#include "Core/DocumentPortal.h"
#include "Core/FileDescriptors.h"
#include "Core/HandlerFilters.h"
#include "Core/IntentKeys.h"
#include "Core/IntentResolver.h"
#include "Core/JsonPath.h"

#include <QUrl>
#include <algorithm>

namespace Core::IntentUtils {
namespace {

// Returns the first non-empty text found at the "mimeContent" patterns, so earlier patterns win.
// Without that hint the result is an empty URL, even if the data holds a "uri", and
// resolveHandlers then skips its steps for URIs.
QUrl requestUri(const QVariantMap &hints, const QJsonObject &data)
{
    for (const QString &pattern : hints.value(IntentKeys::MimeContent).toStringList()) {
        for (const QString &path : JsonPath::resolve(data, pattern)) {
            const QString text = JsonPath::value(data, path).toString();
            if (!text.isEmpty())
                return QUrl(text, QUrl::TolerantMode);
        }
    }
    return {};
}

// Drops duplicates and sorts, so the result does not depend on the order of either list: [c, a, c,
// b] and [b, c] give [b, c].
QStringList sortedIntersection(const QStringList &a, const QStringList &b)
{
    QStringList result;
    for (const QString &id : a) {
        if (b.contains(id) && !result.contains(id))
            result.append(id);
    }
    std::sort(result.begin(), result.end());
    return result;
}

// A missing hint or one of another type counts as no descriptors, which makes
// FileExporter::shareFiles skip that group.
QVector<FileDescriptor> fileDescriptorsHint(const QVariant &value)
{
    if (value.canConvert<QVector<FileDescriptor>>())
        return value.value<QVector<FileDescriptor>>();
    return {};
}

/// One sharing run; deletes itself after its final callback.
class FileExporter {
public:
    void start(const QJsonObject &data, const QVariantMap &hints, const QString &application, const ShareCallback &done)
    {
        m_data = data;
        m_application = application;
        m_done = done;
        // The count starts at 1 for start() itself, so that an early portal answer cannot reach
        // zero and delete the object between the two calls below. With both read and write files
        // it goes 1, 2, 3, drops to 2 at the finishOne() below and reaches 0 with the second
        // answer.
        m_pending = 1;
        shareFiles(hints.value(IntentKeys::ReadFiles).toStringList(),
                   fileDescriptorsHint(hints.value(IntentKeys::ReadFds)), QIODevice::ReadOnly);
        shareFiles(hints.value(IntentKeys::WriteFiles).toStringList(),
                   fileDescriptorsHint(hints.value(IntentKeys::WriteFds)), QIODevice::ReadWrite);
        finishOne();
    }

private:
    void shareFiles(const QStringList &patterns, const QVector<FileDescriptor> &descriptors, QIODevice::OpenMode mode)
    {
        if (descriptors.isEmpty())
            return;
        // One pattern can match several places in the data, so the locations are expanded first.
        // They are kept because the answer needs them to write the document paths back.
        QStringList locations;
        for (const QString &pattern : patterns)
            locations += JsonPath::resolve(m_data, pattern);
        QStringList names;
        for (const QString &location : qAsConst(locations)) {
            const QUrl url(JsonPath::value(m_data, location).toString(), QUrl::TolerantMode);
            names.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
        }
        // With 3 descriptors and 2 names the group fails; with 2 descriptors and 3 names the first
        // 2 names are used. The pending count has not been raised yet, so the error is reported by
        // the other calls to finishOne().
        if (names.size() < descriptors.size()) {
            m_error = Error(Error::InvalidArgs, QStringLiteral("Not all file names where provided"));
            return;
        }
        // The portal pairs names and descriptors one to one; extra names keep their values.
        names = names.mid(0, descriptors.size());
        ++m_pending;
        m_portal.shareFiles(names, descriptors, m_application, mode,
                            [this, locations](const QStringList &documents, const Error &error) {
                                if (error.code() != Error::NoError)
                                    m_error = error;
                                // Names were built in the order of the locations, so document i
                                // belongs to location i.
                                for (int i = 0; i < documents.size(); ++i)
                                    JsonPath::setValue(m_data, locations.at(i), documents.at(i));
                                m_documents += documents;
                                finishOne();
                            });
    }

    // Each portal request and start() itself end with one call to this. The last one reports and
    // deletes the object, so no member may be touched after calling it.
    void finishOne()
    {
        if (--m_pending > 0)
            return;
        m_done(m_data, m_documents, m_error);
        delete this;
    }

    DocumentPortal m_portal;
    QJsonObject m_data;
    int m_pending = 0;
    QString m_application;
    QStringList m_documents;
    Error m_error;
    ShareCallback m_done;
};

} // namespace

ApplicationId applicationIdFromHandler(const QString &handler)
{
    if (handler.endsWith(QLatin1String(".desktop")))
        return ApplicationId::fromDesktopFile(handler);
    return ApplicationId(handler);
}

// Organisation and certificate must both match; one of them alone is not enough. The caller is
// identified by its process id, not by anything it states in the request.
Error checkCaller(const ApplicationId &named, const ClientInfo &client)
{
    if (client.privileged)
        return {};
    const ApplicationId caller = ApplicationId::fromProcessId(client.processId);
    const ApplicationRegistry *registry = ApplicationRegistry::instance();
    if (named.organization() == caller.organization() &&
        registry->certificateId(named) == registry->certificateId(caller))
        return {};
    return Error(Error::AccessDenied, QStringLiteral("Client not allowed to start ") + named.toString());
}

Error resolveHandlers(const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                      const ClientInfo &client, HandlerCandidates &result)
{
    // A handler named by the caller is checked before anything else is filled in, so a refused
    // request leaves the result untouched.
    const ApplicationId preferred = applicationIdFromHandler(hints.value(IntentKeys::PreferredHandler).toString());
    if (!preferred.isEmpty()) {
        const Error refused = checkCaller(preferred, client);
        if (refused.code() != Error::NoError)
            return refused;
    }
    ApplicationRegistry *registry = ApplicationRegistry::instance();
    result.candidates = registry->handlersForIntent(intent);
    const QUrl uri = requestUri(hints, data);
    result.preferred = preferred.toString();
    result.defaultHandler = registry->defaultHandlerForUrl(uri);

    if (!uri.isEmpty()) {
        if (client.privileged && intent == IntentKeys::OpenURI && uri.isLocalFile())
            result.desktopFileHandler = registry->applicationIdForDesktopFile(uri.toLocalFile()).toString();
        // A handler named in the hints comes before the default handler for the URI, and both come
        // before a sole remaining candidate, which is tried last.
        if (result.preferred.isEmpty())
            result.preferred = result.defaultHandler;
        HandlerFilters filters;
        filters.ignoreHosts = hints.value(QStringLiteral("ignoreHosts")).toStringList();
        filters.ignoreSchemes = hints.value(QStringLiteral("ignoreSchemes")).toStringList();
        const QStringList uriHandlers = registry->handlersForUri(uri, filters);
        // "OpenURI" takes every handler of the URI. Any other intent needs applications that
        // handle both: intent handlers [a, b, c] and URI handlers [c, d] leave [c], which then
        // becomes the preferred one as the sole candidate.
        result.candidates =
            intent == IntentKeys::OpenURI ? uriHandlers : sortedIntersection(result.candidates, uriHandlers);
    }
    if (result.preferred.isEmpty() && result.candidates.size() == 1)
        result.preferred = result.candidates.first();
    return {};
}

// The order of the checks decides the outcome: a refusal, then a dialog forced for "OpenURI", the
// application of a desktop file, the preferred handler, a suppressed error, and last the question
// to the user.
void chooseHandler(IntentResolver *resolver, const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                   const ClientInfo &client, const HandlerCallback &callback)
{
    HandlerCandidates found;
    const Error error = resolveHandlers(intent, hints, data, client, found);
    if (error.code() != Error::NoError) {
        callback(QString(), error);
        return;
    }
    const bool openUri = intent == IntentKeys::OpenURI;
    const QString uri = data.value(QStringLiteral("uri")).toString();
    // Captures by copy, because the user's answer arrives after this function has returned. The
    // resolver is held as a bare pointer and must still exist when ask runs.
    auto ask = [=](const QVariantMap &resolverHints) {
        resolver->resolveIntent(intent, data, resolverHints, found.candidates,
                                [=](const QString &chosen, const QVariantMap &resultHints, const Error &error) {
                                    // The choice is stored as the default only for a successful
                                    // "OpenURI" with a "uri" in its data, and only when the
                                    // resolver's hints ask for it.
                                    if (error.code() == Error::NoError && openUri && !uri.isEmpty() &&
                                        resultHints.value(QStringLiteral("setAsDefaultHandler")).toBool())
                                        ApplicationRegistry::instance()->setDefaultHandlerForUri(
                                            QUrl(uri, QUrl::TolerantMode), ApplicationId(chosen));
                                    callback(chosen, error);
                                });
    };

    QVariantMap resolverHints;
    if (openUri) {
        if (!found.defaultHandler.isEmpty())
            resolverHints.insert(QStringLiteral("defaultCandidate"), found.defaultHandler);
        // Tested before the settled handlers below, so "showDialog" leads to the question even
        // when a preferred handler is known.
        if (hints.value(IntentKeys::ShowDialog).toBool()) {
            ask(resolverHints);
            return;
        }
    }
    if (!found.desktopFileHandler.isEmpty()) {
        callback(found.desktopFileHandler, Error());
        return;
    }
    if (!found.preferred.isEmpty()) {
        callback(found.preferred, Error());
        return;
    }
    // Without this hint the resolver is called even with an empty candidate list. With it, the
    // caller gets HandlerNotFound and an empty message instead.
    if (found.candidates.isEmpty() && hints.value(IntentKeys::SuppressErrorDialog).toBool()) {
        callback(QString(), Error(Error::HandlerNotFound, QString()));
        return;
    }
    ask(resolverHints);
}

void shareFiles(const QJsonObject &data, const QVariantMap &hints, const QString &application,
                const ShareCallback &callback)
{
    (new FileExporter)->start(data, hints, application, callback);
}

} // namespace Core::IntentUtils
