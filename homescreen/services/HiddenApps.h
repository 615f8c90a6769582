#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QDBusPendingCall;

/// The applications that the sandbox daemon does not allow to run, for the launcher to hide, and the
/// web links the user saved. Loaded once at construction, then kept up to date from the daemon's
/// application signals; a failed initial load is not retried.
class HiddenApps : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList list READ list NOTIFY listChanged)

public:
    explicit HiddenApps(QObject *parent = nullptr);

    /// The desktop-file paths of the hidden applications, in no particular order.
    QVariantList list() const;
    /// The desktop-file paths of "Link" entries in the applications folders, read afresh each call.
    Q_INVOKABLE QVariantList browserLinks() const;

signals:
    void listChanged();

private slots:
    void handleAppChanged(const QString &appName);
    void handleAppRemoved(const QString &appName);

private:
    template <typename Handler>
    void watch(const QDBusPendingCall &call, Handler handler);
    void initialLoadDone();

    QStringList m_applications;
    QSet<QString> m_allowed;
    QSet<QString> m_pending;
    QSet<QString> m_hidden;
    unsigned m_outstandingLoads = 0;
    bool m_changedWhilePending = false;
};
