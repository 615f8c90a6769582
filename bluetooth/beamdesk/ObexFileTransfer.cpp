/*
 * Carries one pushed file from its announcement to the user's media folder. initialize() looks up
 * the session and the device, settles the final name and sends createDownload(); the reply sets
 * m_transferId and leads to initializeFinished(). From then on updateProgress() and setStatus()
 * report to the transfer engine under that id, and leave the engine alone while the id is still
 * -1. Complete leads to moveFile(), Error to removePartialFile(). The record does not delete
 * itself: its manager does that after an end status.
 */
#include "ObexFileTransfer.h"
#include "BusCaller.h"
#include "ObexTransferManager.h"

#include <BluezQt/Device>
#include <BluezQt/Manager>
#include <BluezQt/ObexManager>
#include <BluezQt/ObexSession>
#include <BluezQt/ObexTransfer>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QtDebug>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <transferengineinterface.h>
#include <unistd.h>

namespace {

using Status = BluezQt::ObexTransfer::Status;

constexpr int EngineFinished = 4;
constexpr int EngineFailed = 5;

QMimeDatabase &mimeDatabase()
{
    static QMimeDatabase database;
    return database;
}

/// A name that stays inside the folder it is joined to.
bool isPlainFileName(const QString &name)
{
    // A slash anywhere is refused, so "../a.jpg" and "a/b.jpg" fail, while "a..b.jpg" passes
    // because its dots do not name a folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

/// A received file that may be moved: a regular file of this user, not a link to something else.
bool isOwnRegularFile(const QString &path)
{
    struct stat info {};
    // lstat() looks at the link itself, not at its target, so a symbolic link fails the S_ISREG
    // test below even when it points to a regular file of this user.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

// An empty MIME type is filled in from the file name's extension alone, as the file has not
// arrived yet: "photo.jpg" gives image/jpeg. A negative size becomes 0, which updateProgress()
// treats as unknown.
ObexFileTransfer::ObexFileTransfer(ObexTransferManager *manager, const QDBusObjectPath &transferPath,
                                   const QDBusObjectPath &sessionPath, const QString &fileName, const QString &mimeType,
                                   int size, bool autoAccept)
    : QObject(manager)
    , m_manager(manager)
    , m_transferPath(transferPath)
    , m_sessionPath(sessionPath)
    , m_fileName(fileName)
    , m_mimeType(mimeType.isEmpty() ? mimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name()
                                    : mimeType)
    , m_status(Status::Unknown)
    , m_size(size < 0 ? 0 : size)
    , m_autoAccept(autoAccept)
{
}

ObexFileTransfer::~ObexFileTransfer() = default;

// Empty until initialize() has found the device, as is deviceName().
QString ObexFileTransfer::deviceAddress() const
{
    return m_device ? m_device->address() : QString();
}

QString ObexFileTransfer::deviceName() const
{
    return m_device ? m_device->friendlyName() : QString();
}

// "image/png" goes to the pictures folder, "application/pdf" to the documents folder, like every
// type without one of the three prefixes. The folder is only named here; moveFile() creates it if
// needed.
QString ObexFileTransfer::folderFor(const QString &mimeType)
{
    QStandardPaths::StandardLocation location = QStandardPaths::DocumentsLocation;
    if (mimeType.startsWith(QLatin1String("image/")))
        location = QStandardPaths::PicturesLocation;
    else if (mimeType.startsWith(QLatin1String("video/")))
        location = QStandardPaths::MoviesLocation;
    else if (mimeType.startsWith(QLatin1String("audio/")))
        location = QStandardPaths::MusicLocation;
    return QStandardPaths::writableLocation(location);
}

QString ObexFileTransfer::freeFileName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (!QFile::exists(dir.filePath(name)))
        return name;
    const QString base = name.section(QLatin1Char('.'), 0, 0);
    const int lastDot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = lastDot < 0 ? QString() : name.mid(lastDot + 1);
    const QStringList listed = dir.entryList({base + QLatin1Char('*')}, QDir::Files, QDir::Unsorted);
    // Counting starts at the number of files that share the base. With "photo.jpg" and
    // "photo_1.jpg" present it starts at 2 and gives "photo_2.jpg"; were "photo_2.jpg" there
    // instead of "photo_1.jpg", it would go on to "photo_3.jpg". The loop ends because the list is
    // finite.
    for (int n = listed.size();; ++n) {
        const QString candidate = QStringLiteral("%1_%2.%3").arg(base).arg(n).arg(suffix);
        if (!listed.contains(candidate))
            return candidate;
    }
}

void ObexFileTransfer::initialize(BluezQt::Manager *manager, BluezQt::ObexManager *obexManager)
{
    // Returns without a signal: the push is not refused, just not ready, and the manager calls
    // again when a BluezQt manager has finished its start. After success, m_initialized makes
    // further calls harmless.
    if (m_initialized || !manager || !manager->isInitialized() || !obexManager || !obexManager->isInitialized())
        return;

    // Checked before any path is built, since the name is later joined to the session's folder and
    // to the media folder.
    if (!isPlainFileName(m_fileName)) {
        qWarning().noquote() << "Refusing OBEX transfer of a file name that is no plain name:" << shownText(m_fileName);
        emit initializeFinished(false);
        return;
    }
    m_session = obexManager->sessionForPath(m_sessionPath);
    if (!m_session) {
        qWarning().noquote() << "Cannot find session" << m_sessionPath.path() << ", cancelling transfer"
                             << shownText(m_fileName);
        emit initializeFinished(false);
        return;
    }
    // The session has to be found first, because the device's address is taken from it.
    m_device = manager->deviceForAddress(m_session->destination());
    if (!m_device) {
        qWarning().noquote() << "Cannot find bluetooth device, cancelling transfer" << shownText(m_fileName);
        emit initializeFinished(false);
        return;
    }

    const QString folder = folderFor(m_mimeType);
    // The free name is chosen now because the engine is told the final path in createDownload(),
    // long before the file is moved there.
    m_finalFileName = freeFileName(folder, m_fileName);
    m_finalPath = folder + QDir::separator() + m_finalFileName;

    // The service, path, interface and method name tell the engine where to call when the download
    // is to be cancelled; TransferEngineTransferAdaptor answers there.
    const QDBusPendingCall call = m_manager->transferEngine()->createDownload(
        QStringLiteral("Bluetooth"), QString(), QStringLiteral("image://theme/icon-s-bluetooth"), m_finalPath,
        m_mimeType, static_cast<qlonglong>(m_size),
        {QLatin1String(TransferService), QLatin1String(TransferPath), QLatin1String(TransferInterface)},
        QStringLiteral("cancelTransfer"), QString());
    // Catches only a call that has failed already, such as one that could not be sent. Errors that
    // come later arrive in createDownloadFinished().
    if (call.isFinished() && call.isError()) {
        qWarning() << "OBEX transfer failed to send createDownload() message to transfer engine"
                   << call.error().message();
        emit initializeFinished(false);
        return;
    }
    // As a child of this record the watcher dies with it, so no reply can reach a deleted record.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &ObexFileTransfer::createDownloadFinished);
    m_initialized = true;
    qDebug() << "Initialized OBEX transfer for path:" << m_finalPath;
}

// The id is stored before the signal goes out, so that the manager's handler sees a registered
// record. On an error the id stays -1, and the setStatus(Error) that follows from the refusal does
// not call finishTransfer(). The record may be marked for deletion during the signal, but deletion
// is deferred, so the watcher can still be used afterwards.
void ObexFileTransfer::createDownloadFinished(QDBusPendingCallWatcher *call)
{
    const QDBusPendingReply<int> reply = *call;
    if (reply.isError())
        qWarning() << "OBEX transfer: TransferEngine::createDownload() failed:" << reply.error().message();
    else
        m_transferId = reply.value();
    emit initializeFinished(!reply.isError());
    call->deleteLater();
}

QString ObexFileTransfer::temporaryPath() const
{
    if (!m_session || m_fileName.isEmpty()) {
        qWarning() << "Cannot find OBEX file path, invalid OBEX session or name!";
        return QString();
    }
    return m_session->root() + QDir::separator() + m_fileName;
}

void ObexFileTransfer::updateProgress(quint64 transferred)
{
    // The size check also keeps the division below from dividing by zero. With a size of 2048, 512
    // bytes received are reported as 0.25.
    if (m_transferId < 0 || m_size <= 0)
        return;
    const float progress = static_cast<float>(transferred) / static_cast<float>(m_size);
    m_manager->transferEngine()->updateTransferProgress(m_transferId, static_cast<double>(progress));
}

void ObexFileTransfer::setStatus(int status)
{
    qDebug().noquote() << "OBEX transfer" << shownText(m_fileName) << m_transferId << "changed status from"
                       << static_cast<Status>(m_status) << "to" << static_cast<Status>(status);
    TransferEngineInterface *engine = m_manager->transferEngine();
    switch (status) {
    case Status::Complete:
        if (m_transferId >= 0) {
            // The file is moved before the engine is told, so that a failed move is reported as a
            // failed download, although the Bluetooth transfer itself completed.
            const bool moved = moveFile();
            engine->finishTransfer(m_transferId, moved ? EngineFinished : EngineFailed, QString());
        }
        break;
    case Status::Error:
        removePartialFile();
        if (m_transferId >= 0)
            engine->finishTransfer(m_transferId, EngineFailed, QString());
        break;
    case Status::Active:
        // Only the first Active after Queued or Unknown starts the download; a repeated Active, or
        // one after another state, does not start it again.
        if (m_transferId >= 0 && (m_status == Status::Queued || m_status == Status::Unknown)) {
            engine->startTransfer(m_transferId);
            engine->updateTransferProgress(m_transferId, -1.0);
        }
        break;
    default:
        break;
    }
    // Set last, because the Active case above needs the previous status.
    m_status = status;
}

void ObexFileTransfer::removePartialFile() const
{
    // A refused push never had a session, and one turned down or failed before its first byte left
    // no file: there is nothing to delete.
    if (!m_session)
        return;
    const QString path = temporaryPath();
    struct stat info {};
    // lstat() also finds a link whose target is missing, which an ordinary existence test would
    // report as absent. QFile::remove() deletes the link, not what it points to.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    if (!QFile::remove(path))
        qWarning().noquote() << "OBEX transfer failed but unable to delete partially received file" << shownText(path);
}

// Gives the path of the received file, or an empty string that makes moveFile() fail. The
// session's folder is tried first.
QString ObexFileTransfer::receivedFile() const
{
    const QString path = temporaryPath();
    if (!path.isEmpty() && QFile::exists(path))
        return path;
    // Where the daemon was set to receive into the temporary-files folder. Only a file of this user,
    // and not a link, is taken from there: anything else may belong to someone else.
    const QString found = QStandardPaths::locate(QStandardPaths::TempLocation, m_fileName);
    if (found.isEmpty() || !isOwnRegularFile(found)) {
        qWarning() << "ObexFileTransfer: temporary file does not exist:" << path;
        return QString();
    }
    return found;
}

bool ObexFileTransfer::moveFile()
{
    const QString path = receivedFile();
    if (path.isEmpty())
        return false;
    // Adds group read and write to the permissions the file already has. A failure is logged and
    // does not stop the move.
    if (!QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadGroup | QFile::WriteGroup))
        qWarning() << "ObexFileTransfer: unable to update permissions for received file" << path;
    // The media folder may not exist yet in a fresh home.
    QDir().mkpath(QFileInfo(m_finalPath).absolutePath());
    // QFile::rename() does not overwrite: if another file has taken the final name since
    // initialize() chose it, the move fails and both files stay as they are.
    if (!QFile::rename(path, m_finalPath)) {
        qWarning() << "ObexFileTransfer: unable to rename temporary file" << path << "to" << m_finalPath;
        return false;
    }
    // The file is already in its place, so a failure here is only logged and the move still counts
    // as done.
    if (::chown(QFile::encodeName(m_finalPath).constData(), ::getuid(), ::getgid()) != 0)
        qWarning() << "ObexFileTransfer: file owner/group could not be set" << std::strerror(errno);
    return true;
}
