#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QVariantList>

/// One state of the mode-control service "com.halvik.mce": asks its current value at construction and
/// follows its change signal, which only the service's own connection can send. Until one of the two
/// has given a value it understands, the source is not valid.
class QMceObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)
public:
    static constexpr const char *Service = "com.halvik.mce";
    static constexpr const char *SignalPath = "/com/halvik/mce/signal";
    static constexpr const char *SignalInterface = "com.halvik.mce.signal";
    static constexpr const char *RequestPath = "/com/halvik/mce/request";
    static constexpr const char *RequestInterface = "com.halvik.mce.request";

    bool valid() const { return m_valid; }

signals:
    void validChanged();

protected:
    QMceObject(QObject *parent);
    /// Subscribes to `signal` and asks `getter`; called by the constructor of each source.
    void follow(const QString &signal, const QString &getter);
    /// Takes the value the arguments carry; false when they carry none this source understands.
    virtual bool take(const QVariantList &arguments) = 0;

private slots:
    void onChange(const QDBusMessage &message);

private:
    void apply(const QVariantList &arguments);

    bool m_valid = false;
};
