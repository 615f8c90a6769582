#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QUrl>
#include <QVector>

/// One credited work.
struct Attribution {
    QString name;
    QString author;
    QString license;
    QString from;
};

/// The attributions of the JSON attribution files in a local folder, or of one such file.
class AttributionModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QUrl path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Roles { NameRole = Qt::UserRole, AuthorRole, LicenseRole, FromRole };

    explicit AttributionModel(QObject *parent = nullptr);

    QUrl path() const { return m_path; }
    /// Takes local file URLs only; any other URL is ignored.
    void setPath(const QUrl &path);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void pathChanged();
    /// Follows every reload, also one that kept the list.
    void countChanged();

private slots:
    void reloadModel();

private:
    QUrl m_path;
    QVector<Attribution> m_attributions;
};
