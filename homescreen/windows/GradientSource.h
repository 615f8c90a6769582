/*
 * Declares a QML object that derives two gradient colours from an image item. Writing sourceImage
 * is the sole input; status, startColor and endColor are results that QML can read and follow
 * through their signals.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>

// A declaration is enough here, which keeps Qt's private image header out of this one.
// sourceImage() is defined in the source file because reading the QPointer needs the complete
// class.
class QQuickImageBase;
class QQuickItemGrabResult;

/// Picks the colours near the top and bottom edges of an image item's middle column, so that QML
/// can extend the image with a matching gradient.
class GradientSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickImageBase *sourceImage READ sourceImage WRITE setSourceImage NOTIFY sourceImageChanged)
    Q_PROPERTY(QColor startColor READ startColor NOTIFY startColorChanged)
    Q_PROPERTY(QColor endColor READ endColor NOTIFY endColorChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    // Invalid means that the grabbed image had fewer than 8 rows or that a sampled end was too
    // transparent.
    enum Status { Null = 0, Ready = 1, Preparing = 2, Invalid = 3 };
    Q_ENUM(Status)

    explicit GradientSource(QObject *parent = nullptr);
    ~GradientSource() override;

    QQuickImageBase *sourceImage() const;
    QColor startColor() const { return m_startColor; }
    QColor endColor() const { return m_endColor; }
    Status status() const { return m_status; }

public slots:
    void setSourceImage(QQuickImageBase *image);

signals:
    void sourceImageChanged();
    void startColorChanged();
    void endColorChanged();
    void statusChanged();

private:
    void setStartColor(const QColor &color);
    void setEndColor(const QColor &color);
    void setStatus(Status status);
    void updateSourceImageData();
    void pickColors();
    void dropGrab();

    Status m_status = Null;
    QColor m_startColor = Qt::transparent;
    QColor m_endColor = Qt::transparent;
    // Not owned; it becomes null when the image item is destroyed.
    QPointer<QQuickImageBase> m_image;
    QMetaObject::Connection m_imageStatus;
    QMetaObject::Connection m_imageWindow;
    QMetaObject::Connection m_grabReady;
    // Holds the running grab, which must stay alive until its pixels are read.
    QSharedPointer<QQuickItemGrabResult> m_grab;
};
