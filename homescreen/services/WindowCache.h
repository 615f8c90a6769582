#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

class QQuickItemGrabResult;

/// One snapshot per application and orientation class, under the process's cache location
/// ("cached-windows/portrait/<id>.jpg" and ".../landscape/..."), so that the home screen can show an
/// application's last picture before its window is there.
class WindowCache : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString applicationId READ applicationId WRITE setApplicationId NOTIFY applicationIdChanged)
    Q_PROPERTY(Qt::ScreenOrientation orientation READ orientation WRITE setOrientation NOTIFY orientationChanged)
    Q_PROPERTY(QUrl location READ location NOTIFY locationChanged)

public:
    explicit WindowCache(QObject *parent = nullptr);
    /// A capture still under way is written now, if its item lives.
    ~WindowCache() override;

    QQuickItem *source() const { return m_source; }
    void setSource(QQuickItem *source);
    QString applicationId() const { return m_applicationId; }
    void setApplicationId(const QString &applicationId);
    Qt::ScreenOrientation orientation() const { return m_orientation; }
    void setOrientation(Qt::ScreenOrientation orientation);
    /// The snapshot of this orientation, else the other one's, else empty.
    QUrl location() const;

    /// Photographs the source and writes the snapshot once the picture is ready; ignored while a
    /// capture is under way.
    Q_INVOKABLE void updateCache();

signals:
    void sourceChanged();
    void applicationIdChanged();
    void orientationChanged();
    void locationChanged();

private:
    QString locationPath() const;
    void choosePaths();
    void writeImage();

    QPointer<QQuickItem> m_source;
    QString m_applicationId;
    Qt::ScreenOrientation m_orientation = Qt::PortraitOrientation;
    QString m_currentPath;
    QString m_otherPath;
    bool m_currentExists = false;
    bool m_otherExists = false;
    QSharedPointer<QQuickItemGrabResult> m_pendingGrab;
};
