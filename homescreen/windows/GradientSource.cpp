/*
 * Samples two colours from a rendered image item. Setting an image starts a chain: wait until it
 * is loaded, wait until it has a window, grab it asynchronously, then pick the colours from the
 * grabbed pixels. updateSourceImageData is re-entered at each wait and replaces an earlier grab.
 * The three stored connections belong to these stages and are cut when a stage ends or a new image
 * arrives.
 */
#include "GradientSource.h"

#include <QImage>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QtQuick/private/qquickimagebase_p.h>

namespace {

// A sampled pixel this opaque ends the search at its end of the column.
constexpr int searchedAlpha = 230;
// Both picked colours must be more opaque than this to be used.
constexpr int acceptedAlpha = 228;

} // namespace

GradientSource::GradientSource(QObject *parent)
    : QObject(parent)
{
}

GradientSource::~GradientSource() = default;

QQuickImageBase *GradientSource::sourceImage() const
{
    return m_image;
}

void GradientSource::setSourceImage(QQuickImageBase *image)
{
    if (image == m_image.data())
        return;
    disconnect(m_imageStatus);
    disconnect(m_imageWindow);
    disconnect(m_grabReady);
    dropGrab();
    m_image = image;
    if (image) {
        setStatus(Preparing);
        m_imageStatus = connect(image, &QQuickImageBase::statusChanged, this, &GradientSource::updateSourceImageData);
        // An image that is already loaded may send no further statusChanged, so it is tried at
        // once.
        updateSourceImageData();
    } else {
        setStatus(Null);
    }
    emit sourceImageChanged();
}

void GradientSource::updateSourceImageData()
{
    if (!m_image || m_image->status() != QQuickImageBase::Ready)
        return;
    // An item can be grabbed only while it is in a window. The old connection is cut first so that
    // repeated calls do not stack up.
    if (!m_image->window()) {
        disconnect(m_imageWindow);
        m_imageWindow = connect(m_image, &QQuickItem::windowChanged, this, &GradientSource::updateSourceImageData);
        return;
    }
    disconnect(m_imageWindow);
    disconnect(m_grabReady);
    dropGrab();
    m_grab = m_image->grabToImage();
    if (m_grab)
        m_grabReady = connect(m_grab.data(), &QQuickItemGrabResult::ready, this, &GradientSource::pickColors);
}

void GradientSource::pickColors()
{
    // Ignores a ready signal from a grab that has since been replaced.
    if (!m_grab || sender() != m_grab.data())
        return;
    const QImage image = m_grab->image();
    QColor top;
    QColor bottom;
    const int x = image.width() / 2;
    const int quarter = image.height() / 4;
    // The outermost row at each end is never sampled.
    if (image.height() > 7) {
        // Both ends are searched inwards, up to a quarter of the height. At height 400, rows 1 to
        // 99 and 398 down to 300 are candidates; at height 8, the smallest accepted, just rows 1
        // and 6. Each end keeps its last sample once that is opaque enough.
        for (int i = 1; i < quarter; ++i) {
            bool taken = false;
            if (!top.isValid() || top.alpha() < searchedAlpha) {
                top = image.pixelColor(x, i);
                taken = true;
            }
            if (!bottom.isValid() || bottom.alpha() < searchedAlpha) {
                bottom = image.pixelColor(x, image.height() - i - 1);
                taken = true;
            }
            if (!taken)
                break;
        }
    }
    // A sample with alpha 229 does not end the search but is still accepted if it was the last one
    // taken.
    if (top.isValid() && bottom.isValid() && top.alpha() > acceptedAlpha && bottom.alpha() > acceptedAlpha) {
        top.setAlpha(255);
        bottom.setAlpha(255);
        setStartColor(top);
        setEndColor(bottom);
        // The status comes last, so handlers of statusChanged already see the new colours.
        setStatus(Ready);
    } else {
        setStatus(Invalid);
    }
    disconnect(m_grabReady);
    dropGrab();
}

void GradientSource::dropGrab()
{
    if (!m_grab)
        return;
    // The result may be the sender of the signal being handled: let it go once that is over.
    QMetaObject::invokeMethod(
        this, [grab = std::move(m_grab)] {}, Qt::QueuedConnection);
    m_grab.reset();
}

void GradientSource::setStartColor(const QColor &color)
{
    if (color == m_startColor)
        return;
    m_startColor = color;
    emit startColorChanged();
}

void GradientSource::setEndColor(const QColor &color)
{
    if (color == m_endColor)
        return;
    m_endColor = color;
    emit endColorChanged();
}

void GradientSource::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    // The colours are cleared before statusChanged is sent. Preparing leaves the previous colours
    // in place until new ones are picked.
    if (status == Null || status == Invalid) {
        setStartColor(Qt::transparent);
        setEndColor(Qt::transparent);
    }
    emit statusChanged();
}
