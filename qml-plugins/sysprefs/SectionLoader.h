#pragma once

#include <QAbstractListModel>
#include <QDir>
#include <QString>
#include <QVector>

/// One settings section as its descriptor file names it: the item and page files and a sort key.
class Section {
public:
    /// Reads the descriptor at `filePath`; relative paths in it are resolved against `directory`.
    Section(const QString &directory, const QString &filePath);

    QString itemPath() const { return m_itemPath; }
    QString pagePath() const { return m_pagePath; }
    int order() const { return m_order; }
    bool isValid() const { return m_valid; }

private:
    QDir m_directory;
    QString m_itemPath;
    QString m_pagePath;
    int m_order = 0;
    bool m_valid = false;
};

/// The sections found one level below a directory, one per "*.json" descriptor, by their order.
class SectionLoader : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString path WRITE setPath)

public:
    enum Roles { ItemPathRole = Qt::UserRole, PagePathRole };

    explicit SectionLoader(QObject *parent = nullptr);

    /// Stores the directory and rebuilds the list from disk, even when the path is unchanged.
    void setPath(const QString &path);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void updateSectionsList();

    QString m_path;
    QVector<Section> m_sections;
};
