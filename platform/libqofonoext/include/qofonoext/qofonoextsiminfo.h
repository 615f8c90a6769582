#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>

/// What a modem's SIM card tells about itself: its service provider's name ("ServiceProviderName" of
/// oFono's SimManager), read when the modem path is set and followed afterwards.
class QOfonoExtSimInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString modemPath READ modemPath WRITE setModemPath NOTIFY modemPathChanged)
    Q_PROPERTY(QString serviceProviderName READ serviceProviderName NOTIFY serviceProviderNameChanged)

public:
    explicit QOfonoExtSimInfo(QObject *parent = nullptr);

    QString modemPath() const { return m_modemPath; }
    void setModemPath(const QString &path);
    QString serviceProviderName() const { return m_serviceProviderName; }

signals:
    void modemPathChanged(const QString &path);
    void serviceProviderNameChanged(const QString &name);

private slots:
    void onPropertyChanged(const QString &name, const QDBusVariant &value);

private:
    void setServiceProviderName(const QString &name);

    QString m_modemPath;
    QString m_serviceProviderName;
};
