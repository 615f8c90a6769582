#pragma once

#include <QObject>

/// Follows whether the display is blanked, as the platform's keep-alive service reports it.
class DisplayBlanking : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum Status { Unknown = 0, Off = 1, On = 2 };
    Q_ENUM(Status)

    explicit DisplayBlanking(QObject *parent = nullptr);
    ~DisplayBlanking() override;

    /// Unknown until the service has answered, or when there is no service.
    Status status() const { return m_status; }

signals:
    void statusChanged();

private slots:
    void onStatusChanged(int status);

private:
    Status m_status = Unknown;
};
