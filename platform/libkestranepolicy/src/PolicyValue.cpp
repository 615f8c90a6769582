/*
 * Keeps policy values in one process-wide table, of which each PolicyValue shows a single entry.
 * setPolicy() writes to the table, whose signal reaches the instances. Those following the changed
 * type then emit their own valueChanged().
 */
#include "kestranepolicy/PolicyValue.h"

#include <QHash>

namespace Kestrane {
namespace {

/// The policies set in this process, and the signal that tells every instance.
class PolicyStore : public QObject {
    Q_OBJECT
public:
    static PolicyStore &get()
    {
        static PolicyStore store;
        return store;
    }

    // An unset type reads as true, so setting it to true stores and signals nothing.
    QVariant value(int type) const { return m_values.value(type, true); }
    void set(int type, const QVariant &value)
    {
        if (this->value(type) == value)
            return;
        m_values.insert(type, value);
        emit changed(type);
    }

signals:
    void changed(int type);

private:
    QHash<int, QVariant> m_values;
};

} // namespace

PolicyValue::PolicyValue(QObject *parent)
    : QObject(parent)
{
    connect(&PolicyStore::get(), &PolicyStore::changed, this, [this](int type) {
        if (type == m_type)
            emit valueChanged();
    });
}

void PolicyValue::setPolicyType(int type)
{
    if (type == m_type)
        return;
    // Read before the type switches: going from an unset type to one set to false signals, between
    // two unset ones not.
    const QVariant before = value();
    m_type = type;
    emit policyTypeChanged();
    if (value() != before)
        emit valueChanged();
}

QVariant PolicyValue::value() const
{
    return PolicyStore::get().value(m_type);
}

void PolicyValue::setPolicy(int type, const QVariant &value)
{
    PolicyStore::get().set(type, value);
}

} // namespace Kestrane

#include "PolicyValue.moc"
