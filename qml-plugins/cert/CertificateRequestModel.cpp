/*
 * Keeps a list of request objects in step with the files of the request folder. The files decide:
 * update() drops the rows and reads the folder anew, and it runs on folder changes, from init()
 * and when a key store model is set while the list is empty. Removing a request therefore only
 * deletes its file, and the row goes when the watcher reports the change.
 */
#include "CertificateRequestModel.h"

#include "CertificateRequest.h"
#include "KeyStoreModel.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>

CertificateRequestModel::CertificateRequestModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_watcher(new QFileSystemWatcher(this))
{
    const QString directory = CertificateRequest::requestDirectory();
    // The folder must exist before addPath(), since QFileSystemWatcher cannot watch a missing
    // path.
    QDir().mkpath(directory);
    connect(this, &CertificateRequestModel::keyStoreModelChanged, this, &CertificateRequestModel::listenKeyStoreModel);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &CertificateRequestModel::update);
    m_watcher->addPath(directory);
}

CertificateRequestModel::~CertificateRequestModel()
{
    // The requests are created without a parent, so the model has to free them itself.
    qDeleteAll(m_requests);
}

int CertificateRequestModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_requests.size();
}

QVariant CertificateRequestModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= m_requests.size())
        return QVariant();
    CertificateRequest *request = m_requests.at(index.row());
    switch (role) {
    case NameRole:
        return request->commonName();
    case CertificateRole:
        return QVariant::fromValue(request);
    case IssuerRole:
        return request->issuer();
    case TypeRole:
        return RequestType;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> CertificateRequestModel::roleNames() const
{
    return {{NameRole, "name"}, {CertificateRole, "certificate"}, {IssuerRole, "issuer"}, {TypeRole, "type"}};
}

void CertificateRequestModel::setKeyStoreModel(KeyStoreModel *model)
{
    if (!model)
        return;
    m_keyStoreModel = model;
    emit keyStoreModelChanged();
}

// Rebuilds the whole list, so request pointers handed out earlier are dead afterwards. If the
// folder is gone, the rows stay as they are.
void CertificateRequestModel::update(const QString &path)
{
    const QDir directory(path);
    if (!directory.exists())
        return;
    // An empty list is skipped because beginRemoveRows() would get the range 0 to -1, which Qt
    // does not allow.
    if (!m_requests.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_requests.size() - 1);
        qDeleteAll(m_requests);
        m_requests.clear();
        endRemoveRows();
    }
    const QStringList names =
        directory.entryList({QStringLiteral("*.%1").arg(CertificateRequest::requestSuffix())}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (name.isEmpty())
            continue;
        beginInsertRows(QModelIndex(), m_requests.size(), m_requests.size());
        auto *request = new CertificateRequest(directory.filePath(name), m_keyStoreModel);
        // The model deletes its requests; QML must not collect them.
        QQmlEngine::setObjectOwnership(request, QQmlEngine::CppOwnership);
        m_requests.append(request);
        endInsertRows();
    }
}

void CertificateRequestModel::init()
{
    update(CertificateRequest::requestDirectory());
}

// setKeyStoreModel() rejects null, so the pointer is set here. The unique connection keeps a model
// that is set twice from calling findKeyBundleReq() twice per signal.
void CertificateRequestModel::listenKeyStoreModel()
{
    if (m_requests.isEmpty())
        update(CertificateRequest::requestDirectory());
    connect(m_keyStoreModel, &KeyStoreModel::keyBundleWritten, this, &CertificateRequestModel::findKeyBundleReq,
            Qt::UniqueConnection);
}

void CertificateRequestModel::findKeyBundleReq(const QCA::PublicKey &pkey)
{
    if (pkey.isNull())
        return;
    for (int row = 0; row < m_requests.size(); ++row) {
        // A file that held no readable request has no key, and QCA crashes when asked for it.
        const QCA::CertificateRequest request = m_requests.at(row)->qcaRequest();
        if (!request.isNull() && CertificateRequest::samePublicKey(request.subjectPublicKey(), pkey)) {
            // remove() leaves m_requests alone, so the loop is not disturbed; only the first match
            // is dropped.
            remove(row);
            return;
        }
    }
}

// Rows out of range are ignored, as are requests with an empty path, such as those whose file
// could not be read.
void CertificateRequestModel::remove(int index)
{
    if (index < 0 || index >= m_requests.size())
        return;
    const QString path = m_requests.at(index)->filePath();
    if (QDir(CertificateRequest::requestDirectory()).exists() && !path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}
