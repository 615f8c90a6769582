#include "LoaderFile.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QtCrypto>
#include <limits>

LoaderFile::LoaderFile(QObject *parent)
    : QObject(parent)
{
}

LoaderFile::~LoaderFile()
{
    release();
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
    // The mapping goes with the file: nothing may point into it afterwards.
    m_rawData.clear();
    m_file.reset();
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

    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        fail(ErrorNotOpenFile);
        return;
    }
    const QString mimeType = QMimeDatabase().mimeTypeForFile(QFileInfo(path)).name();
    if (!availableMimeTypes().contains(mimeType)) {
        fail(ErrorMimeType);
        return;
    }
    const qint64 size = file->size();
    QByteArray rawData;
    // A byte array holds at most 2 GiB.
    if (size > std::numeric_limits<int>::max()) {
        fail(ErrorNotLoadFile);
        return;
    }
    if (size > 0) {
        uchar *mapped = file->map(0, size, QFileDevice::MapPrivateOption);
        if (!mapped) {
            fail(ErrorNotLoadFile);
            return;
        }
        rawData = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), int(size));
    }
    m_file = std::move(file);
    m_rawData = rawData;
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
    if (!m_file || !m_file->isOpen() || !QCA::isSupported(m_hashType.toLatin1().constData()))
        return;
    QCA::Hash hash(m_hashType);
    m_file->seek(0);
    hash.update(m_file.get());
    // The text signed and shown: the hexadecimal hash of the digest, not the digest itself.
    m_fileHash = hash.hashToString(hash.final());
}
