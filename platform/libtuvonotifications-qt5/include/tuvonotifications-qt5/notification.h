#pragma once

#include <QObject>
#include <QVariant>
#include <memory>

class NotificationPrivate;

/// One notification of the session's notification server ("org.freedesktop.Notifications"): set it
/// up, publish it, and close it by its id. The notifications a program published carry its
/// application name (`QCoreApplication::applicationName()`) in the hint "x-tuvo-owner", by which
/// `notifications()` and `notificationsByCategory()` find them again, also after a restart.
class Notification : public QObject {
    Q_OBJECT
public:
    explicit Notification(QObject *parent = nullptr);
    ~Notification() override;

    QString appName() const;
    void setAppName(const QString &appName);
    QString appIcon() const;
    void setAppIcon(const QString &appIcon);
    /// The notification's own icon (hint "image-path").
    QString icon() const;
    void setIcon(const QString &icon);
    QString summary() const;
    void setSummary(const QString &summary);
    QString body() const;
    void setBody(const QString &body);
    QString previewSummary() const;
    void setPreviewSummary(const QString &previewSummary);
    QString previewBody() const;
    void setPreviewBody(const QString &previewBody);
    QString category() const;
    void setCategory(const QString &category);
    int urgency() const;
    void setUrgency(int urgency);
    bool isTransient() const;
    void setIsTransient(bool isTransient);
    QVariantList remoteActions() const;
    /// Actions made by `remoteAction`.
    void setRemoteActions(const QVariantList &remoteActions);
    uint replacesId() const;
    void setReplacesId(uint id);
    QVariant hintValue(const QString &hint) const;
    void setHintValue(const QString &hint, const QVariant &value);

    /// Sends the notification (replacing the one of `replacesId()` if set); afterwards `replacesId()`
    /// holds the id the server gave it. A failed call leaves the id and logs a warning.
    Q_INVOKABLE void publish();
    /// Asks the server to close the notification of `replacesId()`.
    Q_INVOKABLE void close();

    /// A D-Bus call the server makes when the user activates the action `name`.
    static QVariant remoteAction(const QString &name, const QString &displayName, const QString &service,
                                 const QString &path, const QString &iface, const QString &method,
                                 const QVariantList &arguments = QVariantList());
    /// This program's notifications the server still shows, as new objects the caller owns.
    static QList<QObject *> notifications();
    /// Those of them in one category.
    static QList<QObject *> notificationsByCategory(const QString &category);

signals:
    /// The server closed the notification: dismissed, expired or closed on request.
    void closed(uint reason);

private slots:
    void onNotificationClosed(uint id, uint reason);

private:
    std::unique_ptr<NotificationPrivate> d_ptr;
    Q_DECLARE_PRIVATE(Notification)
};
