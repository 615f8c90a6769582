/*
 * Reads a chosen file whole into memory and keeps the hash of its bytes. setFilePath does all of
 * it in one call: the status goes to Loading, then to Ready, or through fail to Error, which drops
 * the content. The fields are set before Ready is announced, so a handler of that change already
 * reads the new file's values. A new hashType hashes the held bytes again without going back to
 * the file.
 */
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

/// A document chosen by the user, of one of four accepted types: its name, size, type, content
/// (read once when chosen) and the hash of that content for signing.
class LoaderFile : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
    Q_PROPERTY(QString hashType READ hashType WRITE setHashType NOTIFY hashTypeChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged)
    Q_PROPERTY(QString mimeType READ mimeType NOTIFY mimeTypeChanged)
    Q_PROPERTY(qint64 fileSize READ fileSize NOTIFY fileSizeChanged)
    Q_PROPERTY(QString fileHash READ fileHash NOTIFY fileHashChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(int error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QStringList availableMimeTypes READ availableMimeTypes CONSTANT)
    Q_PROPERTY(bool isImage READ isImage NOTIFY isImageChanged)
    Q_PROPERTY(bool isPdf READ isPdf NOTIFY isPdfChanged)
    Q_PROPERTY(QByteArray rawData READ rawData NOTIFY rawDataChanged)
public:
    // Tells how far loading has come; the reason for a failure is kept apart, in ErrorType.
    enum Status { Null = 0, Ready = 1, Loading = 2, Error = 3 };
    Q_ENUM(Status)
    enum ErrorType { NoError = 0, ErrorNotOpenFile = 1, ErrorNotLoadFile = 2, ErrorMimeType = 3 };
    Q_ENUM(ErrorType)

    explicit LoaderFile(QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &path);
    QString hashType() const { return m_hashType; }
    void setHashType(const QString &hashType);
    QString fileName() const { return m_fileName; }
    QString mimeType() const { return m_mimeType; }
    qint64 fileSize() const { return m_fileSize; }
    QString fileHash() const { return m_fileHash; }
    int status() const { return m_status; }
    int error() const { return m_error; }
    // Changes the error alone and leaves the status as it is; fail sets both.
    void setError(int error);
    static QStringList availableMimeTypes();
    // Matches part of the type name, so image/png and image/jpeg both count.
    bool isImage() const { return m_mimeType.contains(QLatin1String("image")); }
    bool isPdf() const { return m_mimeType.contains(QLatin1String("application/pdf")); }
    QByteArray rawData() const { return m_rawData; }

signals:
    void filePathChanged();
    void fileNameChanged();
    void mimeTypeChanged();
    void fileSizeChanged();
    void fileHashChanged();
    void hashTypeChanged();
    void statusChanged();
    void errorChanged();
    void isImageChanged();
    void isPdfChanged();
    void rawDataChanged();

private:
    void setStatus(int status);
    void fail(int error);
    void release();
    // Leaves the hash empty when no content is loaded or QCA does not support the hash type.
    void computeHash();

    QByteArray m_rawData;
    QString m_filePath;
    QString m_fileName;
    QString m_mimeType;
    qint64 m_fileSize = 0;
    QString m_fileHash;
    QString m_hashType = QStringLiteral("sha256");
    // Tells a loaded empty file, which still gets a hash, from no file at all; m_rawData is empty
    // in both cases.
    bool m_loaded = false;
    int m_status = Null;
    int m_error = NoError;
};
