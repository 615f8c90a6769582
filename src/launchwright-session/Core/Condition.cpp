/*
 * Holds the state common to the start conditions and decides when it is announced: the satisfied
 * flag signals only on a real change, while setConfig signals each time. The virtual hooks do
 * nothing here, so a kind overrides just those it needs.
 */
#include "Condition.h"

#include "ConditionWatcher.h"

#include <QDebug>

namespace Core {

Condition::Condition(const QString &name, ConditionWatcher *watcher)
    : QObject(watcher)
    , m_name(name)
{
}

Condition::~Condition() = default;

void Condition::setConfig(const QVariantMap &config)
{
    m_config = config;
    emit configChanged();
}

void Condition::restoreConfig(const QVariantMap &config)
{
    m_config = config;
    configRestored();
}

void Condition::configRestored()
{
}

void Condition::taskWasTriggered()
{
}

void Condition::taskWasRemoved()
{
}

void Condition::setSatisfied(bool satisfied)
{
    if (satisfied == m_satisfied)
        return;
    qDebug() << "Condition" << m_name << "became" << (satisfied ? "true" : "false");
    m_satisfied = satisfied;
    emit isSatisfiedChanged();
}

} // namespace Core
