#pragma once

#include <QAbstractListModel>
#include <QDBusConnection>
#include <QPair>
#include <QString>
#include <QVector>
#include <functional>

class QDBusMessage;
class QDBusPendingCall;

/// The user-data wiper's settings, one row per named integer, and its ".dst" filter. Every read goes
/// to the wiper service and every change is sent to it and read back.
class UserdataConf : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { KeyRole = Qt::UserRole, ValueRole };

    static constexpr const char *ServiceName = "ru.zyl.userdata.wiper";
    static constexpr const char *ObjectPath = "/ru/zyl/userdata/wiper";
    static constexpr const char *InterfaceName = "ru.zyl.userdata.wiper";

    /// Talks to the service on the session bus.
    explicit UserdataConf(QObject *parent = nullptr);
    UserdataConf(const QDBusConnection &bus, QObject *parent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    /// Reloads every row; blocks until the service answers.
    Q_INVOKABLE void load();
    /// The first filter in force, or empty; blocks until the service answers.
    Q_INVOKABLE QString loadFilters();
    Q_INVOKABLE void addFilter();
    Q_INVOKABLE void removeFilter();

    /// Sends a setting to the service, then reloads the rows to show what it holds.
    void setInterval(const QString &name, int value);

signals:
    /// An add or remove request has been answered, whatever the answer.
    void filtersChanged();

private:
    QDBusMessage call(const QString &method) const;
    void changeFilter(const QString &method);
    void whenAnswered(const QDBusPendingCall &pending, const char *what, std::function<void()> then);

    QDBusConnection m_bus;
    QVector<QPair<QString, int>> m_rows;
};
