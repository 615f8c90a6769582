#pragma once

#include <QObject>
#include <QVariantMap>

namespace Core {

class ConditionWatcher;

/// One start condition of a background task: a satisfied flag that its kind keeps up to date, and a
/// config that the kind wants kept across restarts of the runtime manager. The kinds add no signals or
/// slots, so they carry no meta-object of their own.
class Condition : public QObject {
    Q_OBJECT
public:
    Condition(const QString &name, ConditionWatcher *watcher);
    ~Condition() override;

    const QString &name() const { return m_name; }
    bool isSatisfied() const { return m_satisfied; }
    const QVariantMap &config() const { return m_config; }

    /// Replaces the config and always signals, also when nothing changed.
    void setConfig(const QVariantMap &config);
    /// Replaces the config silently, then lets the kind act on it; only the watcher calls this.
    void restoreConfig(const QVariantMap &config);

public slots:
    virtual void configRestored();
    virtual void taskWasTriggered();
    virtual void taskWasRemoved();

signals:
    void isSatisfiedChanged();
    void configChanged();

protected:
    void setSatisfied(bool satisfied);

private:
    QString m_name;
    QVariantMap m_config;
    bool m_satisfied = false;
};

} // namespace Core
