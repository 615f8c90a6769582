#pragma once

#include <QObject>
#include <QVariantMap>

class QDBusError;
class QDBusMessage;

/// Runs a settings action (one D-Bus call on the session bus named by the entry's parameters) and,
/// when its service is unknown, asks the store to show the package that provides it.
class QuickActionReader : public QObject {
    Q_OBJECT

public:
    explicit QuickActionReader(QObject *parent = nullptr);

    void trigger(const QVariantMap &params);
    QString remoteActionString(const QVariantMap &params) const;

private slots:
    void triggerActionError(const QDBusError &error, const QDBusMessage &message);

private:
    void callRemote(const QVariantMap &params);
    void showInStore(const QString &package);

    QList<QVariantMap> m_triggeredActions;
};
