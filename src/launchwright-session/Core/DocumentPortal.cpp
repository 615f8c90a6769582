/*
 * Exports files to an application through the document portal and turns the returned document ids
 * into paths the application can open. Both public methods end in one asynchronous AddFull call;
 * its reply handler checks the result, builds one path per id and runs the callback. A failure
 * gives the callback an empty list together with an error.
 */
#include "Core/DocumentPortal.h"

#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QFileInfo>

namespace Core {

// Subclassed because QDBusAbstractInterface has a protected constructor. It gets no parent, since
// the unique_ptr in DocumentPortal owns it.
class DocumentPortalPrivate : public QDBusAbstractInterface {
public:
    DocumentPortalPrivate()
        : QDBusAbstractInterface(QStringLiteral("org.freedesktop.portal.Documents"),
                                 QStringLiteral("/org/freedesktop/portal/documents"),
                                 "org.freedesktop.portal.Documents", QDBusConnection::sessionBus(), nullptr)
    {
    }

    void shareFiles(QObject *context, const QStringList &paths, const QVector<FileDescriptor> &descriptors,
                    const QString &application, QIODevice::OpenMode mode, const DocumentPortal::ShareFilesCb &callback);
};

namespace {

// Reuse an existing document for the file (1) and export it for the application (4).
constexpr uint AddFlags = 1 | 4;

// The mount point arrives as bytes that may end in a NUL. Cutting there keeps the NUL out of the
// middle of the joined paths: "/mnt/doc\0" becomes "/mnt/doc".
QString mountPoint(const QVariantMap &extra)
{
    QByteArray bytes = extra.value(QStringLiteral("mountpoint")).toByteArray();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

} // namespace

void DocumentPortalPrivate::shareFiles(QObject *context, const QStringList &paths,
                                       const QVector<FileDescriptor> &descriptors, const QString &application,
                                       QIODevice::OpenMode mode, const DocumentPortal::ShareFilesCb &callback)
{
    QStringList permissions;
    // ReadWrite contains both bits, so it yields "read" and "write"; a mode with neither leaves
    // the permission list empty.
    if (mode & QIODevice::ReadOnly)
        permissions.append(QStringLiteral("read"));
    if (mode & QIODevice::WriteOnly)
        permissions.append(QStringLiteral("write"));
    QList<QDBusUnixFileDescriptor> fds;
    // QDBusUnixFileDescriptor holds its own duplicate, so the message stays valid even if the
    // caller's descriptors are closed before it is sent.
    for (const FileDescriptor &descriptor : descriptors)
        fds.append(QDBusUnixFileDescriptor(descriptor.fd()));

    QDBusPendingReply<QStringList, QVariantMap> call =
        asyncCall(QStringLiteral("AddFull"), QVariant::fromValue(fds), AddFlags, application, permissions);
    // The context is both the watcher's parent and the receiver: if the DocumentPortal is
    // destroyed before the reply, the callback does not run.
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [paths, application, callback](QDBusPendingCallWatcher *watcher) {
                         watcher->deleteLater();
                         QDBusPendingReply<QStringList, QVariantMap> reply = *watcher;
                         if (reply.isError()) {
                             qWarning() << "Failed to add file to portal." << reply.error().name()
                                        << reply.error().message();
                             callback({}, Error(Error::Failed, reply.error().message()));
                             return;
                         }
                         const QStringList ids = reply.argumentAt<0>();
                         // Ids are matched to paths by position, so a differing count would index
                         // past the end or leave files without a document.
                         if (ids.size() != paths.size()) {
                             qWarning() << "Document portal returned unexpected number of IDs";
                             callback({}, Error(Error::Failed, QString()));
                             return;
                         }
                         // With mount point "/mnt/doc", application "app", id "a1" and path
                         // "/home/u/x.txt", the document is "/mnt/doc/by-app/app/a1/x.txt".
                         const QString base = mountPoint(reply.argumentAt<1>()) + QStringLiteral("/by-app/") +
                                              application + QLatin1Char('/');
                         QStringList documents;
                         for (int i = 0; i < ids.size(); ++i)
                             documents.append(base + ids.at(i) + QLatin1Char('/') + QFileInfo(paths.at(i)).fileName());
                         callback(documents, Error());
                     });
}

DocumentPortal::DocumentPortal(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<DocumentPortalPrivate>())
{
}

DocumentPortal::~DocumentPortal() = default;

void DocumentPortal::shareFiles(const QStringList &paths, const QVector<FileDescriptor> &descriptors,
                                const QString &application, QIODevice::OpenMode mode, const ShareFilesCb &callback)
{
    d->shareFiles(this, paths, descriptors, application, mode, callback);
}

void DocumentPortal::shareFile(const QString &path, const FileDescriptor &descriptor, const QString &application,
                               QIODevice::OpenMode mode, const ShareFileCb &callback)
{
    // On an error the list is empty, and value(0) then gives an empty string where at(0) would be
    // out of range.
    shareFiles({path}, {descriptor}, application, mode,
               [callback](const QStringList &documents, const Error &error) { callback(documents.value(0), error); });
}

} // namespace Core
