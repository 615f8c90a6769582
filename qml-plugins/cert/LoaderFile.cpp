#include "LoaderFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QtCrypto>
#include <limits>
#include <new>

LoaderFile::LoaderFile(QObject *parent)
    : QObject(parent)
{
}

QStringList LoaderFile::availableMimeTypes()
{
    return {QStringLiteral("application/pdf"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
            QStringLiteral("text/plain")};
}

void LoaderFile::setStatus(int status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void LoaderFile::setError(int error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void LoaderFile::release()
{
    m_rawData.clear();
    m_loaded = false;
}

void LoaderFile::fail(int error)
{
    release();
    setError(error);
    setStatus(Error);
}

void LoaderFile::setFilePath(const QString &path)
{
    if (path == m_filePath)
        return;
    setStatus(Loading);
    setError(NoError);
    release();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(ErrorNotOpenFile);
        return;
    }
    const QString mimeType = QMimeDatabase().mimeTypeForFile(QFileInfo(path)).name();
    if (!availableMimeTypes().contains(mimeType)) {
        fail(ErrorMimeType);
        return;
    }
    const qint64 size = file.size();
    // A byte array holds at most 2 GiB.
    if (size > std::numeric_limits<int>::max()) {
        fail(ErrorNotLoadFile);
        return;
    }
    // The content is read, not mapped: a mapping of a file that another process shortens while it is
    // loaded ends the process with SIGBUS at the next read of the lost pages.
    QByteArray rawData;
    try {
        rawData = file.read(size);
    } catch (const std::bad_alloc &) {
        fail(ErrorNotLoadFile);
        return;
    }
    if (rawData.size() != size) {
        fail(ErrorNotLoadFile);
        return;
    }
    m_rawData = rawData;
    m_loaded = true;
    m_mimeType = mimeType;
    m_filePath = path;
    m_fileName = QFileInfo(path).fileName();
    m_fileSize = size;
    computeHash();
    setStatus(Ready);
    emit filePathChanged();
    emit fileNameChanged();
    emit mimeTypeChanged();
    emit fileSizeChanged();
    emit fileHashChanged();
    emit rawDataChanged();
    emit isImageChanged();
    emit isPdfChanged();
}

void LoaderFile::setHashType(const QString &hashType)
{
    if (hashType == m_hashType)
        return;
    m_hashType = hashType;
    computeHash();
    emit hashTypeChanged();
    emit fileHashChanged();
}

void LoaderFile::computeHash()
{
    m_fileHash.clear();
    if (!m_loaded || !QCA::isSupported(m_hashType.toLatin1().constData()))
        return;
    QCA::Hash hash(m_hashType);
    hash.update(m_rawData);
    // The text signed and shown: the hexadecimal hash of the digest, not the digest itself.
    m_fileHash = hash.hashToString(hash.final());
}
