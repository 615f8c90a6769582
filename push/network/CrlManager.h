#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtCrypto>
#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

/// Keeps the revocation lists of the push server's chain: downloads one per certificate name from its
/// first distribution point, parses them in the global thread pool, stores them with their
/// distribution points so that a restart needs no download, and refreshes them periodically. It has a
/// network access manager only while downloads run: one that lives keeps Qt polling the network
/// bearers every few seconds.
class CrlManager : public QObject {
    Q_OBJECT
public:
    enum State { NotLoaded = 0, Loading = 1, Failed = 2, Loaded = 3 };
    enum CrlFormat { Der = 0, Pem = 1 };
    struct ParseResult {
        bool ok = false;
        QCA::CRL crl;
    };

    static constexpr std::chrono::milliseconds DefaultTransferTimeout{30000};
    static constexpr std::chrono::seconds DefaultUpdateInterval{86400};
    /// The longest interval the refresh timer can hold.
    static constexpr quint32 MaxUpdateIntervalSeconds = 2147483;
    static QString defaultStateDirectory();

    explicit CrlManager(QObject *parent = nullptr);
    /// stateDirectory holds "crls/" and "cdps.conf"; provider is the QCA provider for every import.
    CrlManager(const QString &stateDirectory, const QString &provider, std::chrono::milliseconds transferTimeout,
               QObject *parent = nullptr);
    ~CrlManager() override;

    State state() const { return m_state; }
    /// Whether a network access manager exists, which only downloads need.
    bool hasNetworkAccess() const { return m_network != nullptr; }
    QList<QCA::CRL> crls() const { return m_crls; }
    void setCdps(const QHash<QString, QStringList> &cdps);
    void reload(bool force);
    void setUpdateInterval(quint32 seconds);
    int updateIntervalMs() const { return m_intervalMs; }
    bool refreshTimerActive() const { return m_timer.isActive(); }

    static ParseResult parse(const QByteArray &data, CrlFormat format, const QString &provider);

signals:
    void crlsLoaded();
    void crlsCanNotBeLoaded();

public slots:
    void handleDownloadFinished(QNetworkReply *reply);

private:
    QString cdpsFile() const;
    QString crlDirectory() const;
    void setState(State state);
    void saveCdps(const QHash<QString, QStringList> &cdps);
    void download();
    void cancelDownloads();
    void releaseNetworkWhenIdle();
    void startParse(const QString &name, const QByteArray &data, CrlFormat format, const QString &fileName);
    void addParsedCrl(const QString &name, const ParseResult &result, const QString &fileName);
    void saveCrl(const QString &name, const QCA::CRL &crl, const QString &fileName);
    void loadStored();

    const QString m_stateDirectory;
    const QString m_provider;
    const std::chrono::milliseconds m_transferTimeout;
    QList<QCA::CRL> m_crls;
    QHash<QString, QStringList> m_cdps;
    QHash<QString, QString> m_locations;
    State m_state = NotLoaded;
    /// Made for a download pass and released when its last download ends.
    QNetworkAccessManager *m_network = nullptr;
    QTimer m_timer;
    int m_intervalMs = 86400000;
    /// The certificate name each running download is for; a reply is matched by its identity.
    QHash<QNetworkReply *, QString> m_downloads;
    /// Counts passes, so that a parse of an abandoned pass adds nothing to the current one.
    quint64 m_pass = 0;
};
