#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class NetConnmanTechnologyInterface;

/// One network technology of the connection manager ("wifi", "cellular", ...) and its power.
class NetworkTechnology : public QObject {
    Q_OBJECT
public:
    NetworkTechnology(const QString &path, const QVariantMap &properties, const QDBusConnection &bus,
                      QObject *parent = nullptr);
    ~NetworkTechnology() override;

    QString path() const;
    QString type() const { return m_type; }
    bool powered() const { return m_powered; }
    /// Asks the connection manager to power the technology on or off; does not wait for it.
    void setPowered(bool powered);

signals:
    void poweredChanged(bool powered);

private:
    NetConnmanTechnologyInterface *m_proxy;
    QString m_type;
    bool m_powered = false;
};
