/*
 * Fetches, parses and stores revocation lists in numbered passes and reports the outcome through
 * m_state and two signals. A pass starts in download(), goes through handleDownloadFinished() and
 * startParse() to a worker thread, and comes back to addParsedCrl(), which ends it once there are
 * as many lists as names in m_cdps. At construction loadStored() enters the same path at
 * startParse(), with files in place of replies. One failure turns the whole pass to Failed, and
 * only a new download leads out of it.
 */
#include "network/CrlManager.h"

#include "network/Validator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

namespace {
Q_LOGGING_CATEGORY(lcCrl, "push.network.crl")
const QString urisKey = QStringLiteral("uris");
const QString locationKey = QStringLiteral("location");
} // namespace

QString CrlManager::defaultStateDirectory()
{
    return QStringLiteral("/var/lib/pushwell-daemon");
}

CrlManager::CrlManager(QObject *parent)
    : CrlManager(defaultStateDirectory(), Validator::defaultProvider(), DefaultTransferTimeout, parent)
{
}

CrlManager::CrlManager(const QString &stateDirectory, const QString &provider,
                       std::chrono::milliseconds transferTimeout, QObject *parent)
    : QObject(parent)
    , m_stateDirectory(stateDirectory)
    , m_provider(provider)
    , m_transferTimeout(transferTimeout)
{
    m_timer.setParent(this);
    connect(&m_timer, &QTimer::timeout, this, [this] { reload(false); });
    loadStored();
}

CrlManager::~CrlManager()
{
    // Replies belong to the access manager, which goes after this body; their handler must not run.
    cancelDownloads();
}

QString CrlManager::cdpsFile() const
{
    return m_stateDirectory + QStringLiteral("/cdps.conf");
}

QString CrlManager::crlDirectory() const
{
    return m_stateDirectory + QStringLiteral("/crls");
}

// Entering a state stops the refresh timer and only Loaded starts it again, so no refresh is due
// while Loading or Failed. Asking for the state already held does nothing and so emits no second
// signal.
void CrlManager::setState(State state)
{
    if (state == m_state)
        return;
    // A failure holds until download() enters Loading, so results that still arrive cannot turn it
    // into a success.
    if (state == Loaded && m_state == Failed)
        return;
    m_timer.stop();
    const State old = m_state;
    m_state = state;
    switch (state) {
    case Failed:
        qCWarning(lcCrl) << "Failed to load CRLs";
        emit crlsCanNotBeLoaded();
        break;
    case Loaded:
        // Coming from NotLoaded, the lists were read from disk and may be old: a next update of
        // yesterday starts a download, and crlsLoaded() waits for it. Downloaded lists come from
        // Loading and skip this test, so a server offering an outdated list does not cause one
        // download after another.
        if (old == NotLoaded) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (const QCA::CRL &crl : qAsConst(m_crls)) {
                // A list without a next update announces none, so it cannot be late.
                const QDateTime next = crl.nextUpdate();
                if (next.isValid() && next < now) {
                    qCWarning(lcCrl) << "CRL outdated";
                    reload(true);
                    // The loop must end here, since reload() has cleared m_crls and already moved
                    // the state on.
                    return;
                }
            }
        }
        qCDebug(lcCrl) << "All CRLs have been loaded";
        m_timer.start(m_intervalMs);
        emit crlsLoaded();
        break;
    case Loading:
        qCDebug(lcCrl) << "Loading CRL";
        break;
    case NotLoaded:
        break;
    }
}

// Names with an empty URI list are dropped, as download() takes the first entry unchecked: a with
// one URI and b with none leaves only a. The same set given again starts nothing, even after a
// failure; that takes reload(true).
void CrlManager::setCdps(const QHash<QString, QStringList> &cdps)
{
    QHash<QString, QStringList> usable;
    for (auto it = cdps.cbegin(); it != cdps.cend(); ++it)
        if (!it.value().isEmpty())
            usable.insert(it.key(), it.value());
    if (usable == m_cdps) {
        // A chain that names no distribution point needs no list; without this the validation
        // would wait for a pass that never starts.
        if (usable.isEmpty() && m_state == NotLoaded)
            setState(Loaded);
        return;
    }
    qCDebug(lcCrl) << "New CDPs acquired";
    saveCdps(usable);
    download();
}

void CrlManager::saveCdps(const QHash<QString, QStringList> &cdps)
{
    m_cdps = cdps;
    QSettings settings(cdpsFile(), QSettings::NativeFormat);
    // Clearing removes names no longer in use and every stored location with them. saveCrl()
    // writes a location again once its list is parsed; a restart before that finds none and ends
    // in Failed.
    settings.clear();
    for (auto it = cdps.cbegin(); it != cdps.cend(); ++it) {
        qCDebug(lcCrl) << "Saving CDP for" << it.key();
        settings.beginGroup(it.key());
        settings.setValue(urisKey, it.value());
        settings.endGroup();
    }
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qCWarning(lcCrl) << "Can not write CDPs to" << cdpsFile();
}

// Unforced, as from the timer, this acts only in Loaded, so that a running pass is not thrown
// away. Forced, it starts anew from any state.
void CrlManager::reload(bool force)
{
    if (force || m_state == Loaded) {
        qCDebug(lcCrl) << "Reloading CRL";
        download();
    } else {
        qCDebug(lcCrl) << "Will not reload CRL right now (state" << m_state << ")";
    }
}

void CrlManager::cancelDownloads()
{
    // The map is emptied and each reply disconnected before abort(), because abort() emits
    // finished() at once and would run handleDownloadFinished() in the middle of this loop.
    const auto replies = m_downloads.keys();
    m_downloads.clear();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    releaseNetworkWhenIdle();
}

void CrlManager::releaseNetworkWhenIdle()
{
    if (!m_network || !m_downloads.isEmpty())
        return;
    // Its replies are its children and go with it, handled or not.
    m_network->deleteLater();
    m_network = nullptr;
}

void CrlManager::download()
{
    qCDebug(lcCrl) << "Starting CRL download";
    cancelDownloads();
    // Parses still running now carry an older number and are dropped: one started in pass 4 finds
    // m_pass at 5.
    ++m_pass;
    m_crls.clear();
    setState(Loading);
    if (!m_cdps.isEmpty() && !m_network)
        m_network = new QNetworkAccessManager(this);
    for (auto it = m_cdps.cbegin(); it != m_cdps.cend(); ++it) {
        QNetworkRequest request(QUrl::fromEncoded(it.value().constFirst().toLocal8Bit()));
        request.setTransferTimeout(int(m_transferTimeout.count()));
        QNetworkReply *reply = m_network->get(request);
        m_downloads.insert(reply, it.key());
        connect(reply, &QNetworkReply::finished, this, [this, reply] { handleDownloadFinished(reply); });
    }
    if (m_cdps.isEmpty())
        setState(Loaded);
}

void CrlManager::handleDownloadFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const auto found = m_downloads.find(reply);
    if (found == m_downloads.end() || !m_cdps.contains(found.value())) {
        qCWarning(lcCrl) << "CRL download complete for unknown certificate, discarding";
        if (found != m_downloads.end())
            m_downloads.erase(found);
        releaseNetworkWhenIdle();
        return;
    }
    const QString name = found.value();
    m_downloads.erase(found);
    // The body is read below, before the event loop deletes the reply with its manager.
    releaseNetworkWhenIdle();
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcCrl) << "Error downloading crl" << reply->errorString();
        setState(Failed);
        return;
    }
    qCDebug(lcCrl) << "CRL download complete for" << name;
    // Slashes are removed from the name so that it adds no directory level: the name "Root/CA 1"
    // and the URL path "/crl/list.crl" give "RootCA 1list.crl".
    const QString fileName =
        name.simplified().remove(QLatin1Char('/')) + QFileInfo(reply->url().path(QUrl::FullyDecoded)).fileName();
    startParse(name, reply->readAll(), Der, fileName);
}

// The worker runs a static method on copies, so it never touches the manager; the result is
// handled in the manager's own thread. An empty fileName keeps a list from being written again, as
// for one read from disk.
void CrlManager::startParse(const QString &name, const QByteArray &data, CrlFormat format, const QString &fileName)
{
    auto *watcher = new QFutureWatcher<ParseResult>;
    const quint64 pass = m_pass;
    connect(watcher, &QFutureWatcher<ParseResult>::finished, this, [this, watcher, name, fileName, pass] {
        watcher->deleteLater();
        if (pass == m_pass)
            addParsedCrl(name, watcher->result(), fileName);
    });
    // Only the watcher's own deletion is tied to it; the manager's going takes the context away.
    connect(this, &QObject::destroyed, watcher, [watcher] { watcher->deleteLater(); });
    watcher->setFuture(QtConcurrent::run(&CrlManager::parse, data, format, m_provider));
}

CrlManager::ParseResult CrlManager::parse(const QByteArray &data, CrlFormat format, const QString &provider)
{
    QCA::ConvertResult converted = QCA::ErrorDecode;
    QCA::CRL crl;
    if (format == Der) {
        crl = QCA::CRL::fromDER(data, &converted, provider);
    } else {
        const int end = data.indexOf('\0');
        crl = QCA::CRL::fromPEM(QString::fromLatin1(end < 0 ? data : data.left(end)), &converted, provider);
    }
    ParseResult result;
    result.ok = converted == QCA::ConvertGood;
    if (result.ok)
        result.crl = crl;
    return result;
}

void CrlManager::addParsedCrl(const QString &name, const ParseResult &result, const QString &fileName)
{
    if (!m_cdps.contains(name))
        return;
    if (!result.ok) {
        qCWarning(lcCrl) << "Failed to parse CRL for" << name;
        setState(Failed);
        return;
    }
    if (!fileName.isEmpty())
        saveCrl(name, result.crl, fileName);
    m_crls.append(result.crl);
    qCDebug(lcCrl) << "CRL for" << name << "is loaded";
    // A pass starts one parse per name, so equal sizes mean that all succeeded: with three names,
    // sizes 1 and 2 keep waiting and 3 ends the pass.
    if (m_cdps.size() == m_crls.size())
        setState(Loaded);
}

void CrlManager::saveCrl(const QString &name, const QCA::CRL &crl, const QString &fileName)
{
    QDir directory(crlDirectory());
    if (!directory.mkpath(QStringLiteral(".")))
        qCWarning(lcCrl) << "Failed to create crl directory";
    const QString path = QFileInfo(directory.filePath(fileName)).absoluteFilePath();
    qCDebug(lcCrl) << "Saving new CRL to" << path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcCrl) << "Can not open file to save CRL";
        return;
    }
    file.write(crl.toPEM().toLocal8Bit());
    file.close();
    // The location is stored only after the file could be opened and was closed; the destructor of
    // settings writes it out.
    QSettings settings(cdpsFile(), QSettings::NativeFormat);
    settings.beginGroup(name);
    settings.setValue(locationKey, path);
}

void CrlManager::loadStored()
{
    QSettings settings(cdpsFile(), QSettings::NativeFormat);
    const QStringList groups = settings.childGroups();
    for (const QString &name : groups) {
        settings.beginGroup(name);
        const QStringList uris = settings.value(urisKey).toStringList();
        const QString location = settings.value(locationKey).toString();
        settings.endGroup();
        // Without a URI the list could never be fetched again, and the pass never complete.
        if (uris.isEmpty()) {
            qCWarning(lcCrl) << "Skipping stored CDP without URIs for" << name;
            continue;
        }
        m_cdps.insert(name, uris);
        m_locations.insert(name, location);
        qCDebug(lcCrl) << "CDP for" << name << "loaded (CRL file" << location << ")";
    }
    // The first list that is missing or cannot be opened fails the whole load; parses begun before
    // it still run but cannot lift Failed.
    for (auto it = m_locations.cbegin(); it != m_locations.cend(); ++it) {
        if (it.value().isEmpty()) {
            // The list was never stored; failing lets the next validation force a download.
            qCWarning(lcCrl) << "No stored CRL for" << it.key();
            setState(Failed);
            return;
        }
        qCDebug(lcCrl) << "Reading CRL from" << it.value();
        QFile file(it.value());
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcCrl) << "Can not open CRL file to read from";
            setState(Failed);
            return;
        }
        startParse(it.key(), file.readAll(), Pem, QString());
    }
}

// The cap keeps the product within an int: 2147483 seconds give 2147483000 ms, below the limit of
// 2147483647. A running timer begins a full new interval now; otherwise the value waits for the
// next Loaded.
void CrlManager::setUpdateInterval(quint32 seconds)
{
    // The timer counts milliseconds in an int.
    const int ms = int(qMin(seconds, MaxUpdateIntervalSeconds) * 1000);
    if (ms == m_intervalMs)
        return;
    qCInfo(lcCrl) << "Setting CRL update interval to" << seconds << "seconds";
    m_intervalMs = ms;
    if (m_timer.isActive())
        m_timer.start(m_intervalMs);
}
