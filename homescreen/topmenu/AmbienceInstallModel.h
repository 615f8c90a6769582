/*
 * Declares a flat list model that joins a source model with the store's running installations. The
 * private slots take in the changes of both sides and turn them into row announcements, while
 * data() and rowCount() read the combined state. Source rows come first, so a source row has the
 * same number in both models.
 */
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QVector>

/// The ambiences of a source model followed by a placeholder row for each ambience that the store
/// is installing; a placeholder becomes the source's row when the installed ambience arrives there.
class AmbienceInstallModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY sourceChanged)

public:
    // These share one number space with the source's roles, which pass through unchanged. Where
    // two numbers meet, roleNames() keeps the name from here.
    enum Role {
        InstallingRole = Qt::UserRole,
        CoverImageRole,
        HighlightBackgroundColorRole,
        HighlightDimmerColorRole,
    };

    explicit AmbienceInstallModel(QObject *parent = nullptr);

    QObject *source() const;
    void setSource(QObject *source);

    QHash<int, QByteArray> roleNames() const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

signals:
    void sourceChanged();
    void ambienceInstalling(const QString &displayName, const QString &coverImage);
    void ambienceInstalled(int index);
    void ambienceInstallationCanceled();

private slots:
    void _q_rowsRemoved(const QModelIndex &parent, int begin, int end);
    void _q_rowsInserted(const QModelIndex &parent, int begin, int end);
    void _q_dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);
    void _q_ambienceInstalling(const QString &filePath, const QString &displayName, const QString &coverImage);
    void _q_ambienceCanceled(const QString &filePath);
    void highlightColorChanged();

private:
    struct Installing {
        // Identifies the entry: a cancellation or a newly arrived source row is matched by this
        // path.
        QString filePath;
        QString displayName;
        QString coverImage;
    };

    void dropSource();
    void sourceDestroyed();
    QVariant placeholderData(const Installing &entry, int role) const;
    QVariant sourceData(int row, int role) const;
    void announceSourceRows(int first, int last);

    // Not owned; it becomes null by itself when the source is destroyed.
    QPointer<QAbstractItemModel> m_source;
    // The source rows announced to views so far, which can lag behind the source's own count while
    // an insertion is handled. It is also the row of the first placeholder.
    int m_sourceCount = 0;
    // The role numbers are looked up by name when a source is set; until then -1 matches no real
    // role.
    int m_urlRole = -1;
    int m_displayNameRole = -1;
    int m_highlightColorRole = -1;
    int m_coverImageRole = -1;
    QVector<Installing> m_installing;
};
