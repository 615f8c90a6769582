#pragma once

#include <QObject>
#include <QVariant>

namespace Kestrane {

/// The current value of one device policy, chosen by its type; true means allowed.
class PolicyValue : public QObject {
    Q_OBJECT
    Q_PROPERTY(int policyType READ policyType WRITE setPolicyType NOTIFY policyTypeChanged)
    Q_PROPERTY(QVariant value READ value NOTIFY valueChanged)

public:
    explicit PolicyValue(QObject *parent = nullptr);

    int policyType() const { return m_type; }
    /// Follows another policy; valueChanged() follows when its value differs.
    void setPolicyType(int type);
    /// The policy's value; true for a policy nobody has set.
    QVariant value() const;

    /// Sets a policy's value for this process, as the device's administrator would: every instance
    /// of that type emits valueChanged() when the value changes.
    static void setPolicy(int type, const QVariant &value);

signals:
    void policyTypeChanged();
    void valueChanged();

private:
    int m_type = -1;
};

} // namespace Kestrane
