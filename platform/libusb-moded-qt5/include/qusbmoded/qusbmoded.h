#pragma once

#include "qusbmoded/qusbmode.h"

#include <QDBusMessage>

/// The USB mode service's target mode: asked once at construction, then followed through the
/// service's "sig_usb_target_state_ind", which only the service's own connection can send. Empty
/// until the service has told it.
class QUsbModed : public QUsbMode {
    Q_OBJECT
    Q_PROPERTY(QString targetMode READ targetMode NOTIFY targetModeChanged)
public:
    static constexpr const char *Service = "com.halvik.usb_moded";
    static constexpr const char *Path = "/com/halvik/usb_moded";
    static constexpr const char *Interface = "com.halvik.usb_moded";

    explicit QUsbModed(QObject *parent = nullptr);

    QString targetMode() const { return m_targetMode; }

signals:
    void targetModeChanged();

private slots:
    void onTargetStateChanged(const QDBusMessage &message);

private:
    void take(const QVariant &mode);

    QString m_targetMode;
};
