/*
 * Declares a list model that QML creates and completes before it reads its sources. The rows hold
 * a parsed copy of each declared widget, while the user's choice lives in dconf: the public slots
 * write there, and a private slot carries changes back into the rows. Loaded translation catalogs
 * are tied to the descriptors that need them.
 */
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPair>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVector>

class MGConfItem;
class QFileSystemWatcher;
class QTranslator;

/// The home screen's events widgets that packages declare in descriptor files, each switched on or
/// off by the user's choice in dconf (by its default until the user chooses).
class EventsWidgetsModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

public:
    static constexpr const char *DefaultDescriptorDirectory =
        "/usr/share/ru.talvoros.homescreen.eventsview/eventswidgets";
    static constexpr const char *DefaultTranslationsDirectory = "/usr/share/translations";
    static constexpr const char *EnabledWidgetsKey = "/desktop/glimmark-vinta-home/events_screen_widgets";

    enum Roles { TitleRole = Qt::UserRole, IconRole, PathRole, EnabledRole, DescriptionRole, AvailableRole };

    struct Widget {
        // Absolute path of the declaring file; its file name is what m_catalogs lists as a user of
        // the catalog.
        QString descriptor;
        QString title;
        QString translationId;
        QString descriptionId;
        QString translationCatalog;
        QString icon;
        QString path;
        // Empty means the widget is available without any check.
        QString availablePath;
        // A negative order puts the widget after all rows present when it is inserted.
        int order = -1;
        bool enabled = false;
        bool enabledByDefault = false;
        bool available = true;

        bool operator!=(const Widget &other) const;
    };

    explicit EventsWidgetsModel(QObject *parent = nullptr);
    EventsWidgetsModel(const QString &descriptorDirectory, const QString &translationsDirectory, QObject *parent);
    ~EventsWidgetsModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override;
    void componentComplete() override;

    /// Re-checks whether each widget's available path exists.
    Q_INVOKABLE void updateAvailable();

public slots:
    void enableWidget(const QString &path);
    void disableWidget(const QString &path);

private slots:
    void directoryChanged();
    void enabledWidgetsChanged();

private:
    void useCatalog(const QString &catalog, const QString &prefix, const QString &descriptorName);
    void dropCatalog(const QString &catalog, const QString &descriptorName);
    int insertionIndex(int order) const;

    QString m_descriptorDirectory;
    QString m_translationsDirectory;
    QVector<Widget> m_widgets;
    // Maps a catalog name to its translator and the names of the descriptor files using it; the
    // entry goes when the last of them does.
    QHash<QString, QPair<QTranslator *, QStringList>> m_catalogs;
    QFileSystemWatcher *m_watcher;
    MGConfItem *m_enabledWidgets;
    // Also filled while defaults apply, so that the first change can write it out whole.
    QStringList m_enabledPaths;
    // Until this is set, both private slots return at once.
    bool m_complete = false;
    // True while the dconf key has no value.
    bool m_defaults = false;
};
