#pragma once

#include <BluezQt/Types>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

class ObexTransferManager;
class QDBusPendingCallWatcher;

namespace BluezQt {
class Manager;
class ObexManager;
} // namespace BluezQt

/// One incoming file: registers it as a download with the transfer engine, keeps the engine told of
/// its progress and end, and on completion moves it from the OBEX session's folder into the user's
/// media folder under a free name.
class ObexFileTransfer : public QObject {
    Q_OBJECT

public:
    static constexpr const char *TransferService = "com.vinta.obexservice.transfer";
    static constexpr const char *TransferPath = "/com/vinta/obexservice/transfer";
    static constexpr const char *TransferInterface = "com.vinta.obexservice.transfer";

    ObexFileTransfer(ObexTransferManager *manager, const QDBusObjectPath &transferPath,
                     const QDBusObjectPath &sessionPath, const QString &fileName, const QString &mimeType, int size,
                     bool autoAccept);
    ~ObexFileTransfer() override;

    /// Finds the session and the device and registers the download; does nothing until both managers
    /// are initialised, and nothing once done.
    void initialize(BluezQt::Manager *manager, BluezQt::ObexManager *obexManager);
    void setStatus(int status);
    void updateProgress(quint64 transferred);

    QDBusObjectPath transferPath() const { return m_transferPath; }
    QString fileName() const { return m_fileName; }
    QString finalPath() const { return m_finalPath; }
    int transferId() const { return m_transferId; }
    bool autoAccept() const { return m_autoAccept; }
    QString deviceAddress() const;
    QString deviceName() const;

    /// A name for `name` that no plain file in `folder` has: the name itself, or its part before the
    /// first dot, "_", a number and its part after the last dot.
    static QString freeFileName(const QString &folder, const QString &name);
    /// The media folder for the MIME type.
    static QString folderFor(const QString &mimeType);

signals:
    void initializeFinished(bool ok);

public slots:
    void createDownloadFinished(QDBusPendingCallWatcher *call);

private:
    QString temporaryPath() const;
    QString receivedFile() const;
    void removePartialFile() const;
    bool moveFile();

    ObexTransferManager *m_manager;
    BluezQt::DevicePtr m_device;
    BluezQt::ObexSessionPtr m_session;
    QDBusObjectPath m_transferPath;
    QDBusObjectPath m_sessionPath;
    QString m_fileName;
    QString m_finalFileName;
    QString m_mimeType;
    QString m_finalPath;
    int m_status;
    int m_size;
    int m_transferId = -1;
    bool m_autoAccept;
    bool m_initialized = false;
};
