#pragma once

#include "Certificate.h"

#include <QAbstractListModel>
#include <QList>

/// One certificate (or certificate request) as a fixed list of labelled rows in sections, for a
/// details page. The rows show the certificate as it was when assigned.
class CertificateInfoModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(Certificate *certificate READ certificate WRITE setCertificate NOTIFY certificateChanged)
public:
    enum Role { LabelRole = Qt::UserRole + 1, ValueRole, SectionRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Certificate *certificate() const { return m_certificate; }
    Q_INVOKABLE void setCertificate(Certificate *certificate);

signals:
    void infoChanged();
    void certificateChanged();

private:
    struct Row {
        QString section;
        QString label;
        QString value;
    };
    void rebuild();
    void append(const char *section, const char *label, const QString &value);

    Certificate *m_certificate = nullptr;
    QList<Row> m_rows;
};
