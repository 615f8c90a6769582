/*
 * Combines the conditions of a task into one flag and collects their config in a map keyed by
 * condition name. Each change of a condition leads to a recount or to an updated map entry, and
 * then to a signal for the owner.
 */
#include "ConditionWatcher.h"

#include "Condition.h"

namespace Core {

ConditionWatcher::ConditionWatcher(QObject *parent)
    : QObject(parent)
{
}

ConditionWatcher::~ConditionWatcher() = default;

void ConditionWatcher::addCondition(Condition *condition)
{
    m_conditions.append(condition);
    auto entry = m_data.find(condition->name());
    if (entry == m_data.end())
        entry = m_data.insert(condition->name(), QVariant());
    // Runs before the connects, so changes made during the restore cause no recount; the call at
    // the end covers them.
    condition->restoreConfig(entry->toMap());
    connect(condition, &Condition::isSatisfiedChanged, this, &ConditionWatcher::updateAllSatisfied);
    connect(condition, &Condition::configChanged, this, [this, condition] {
        m_data.insert(condition->name(), QVariant(condition->config()));
        emit conditionDataChanged();
    });
    updateAllSatisfied();
}

void ConditionWatcher::taskWasTriggered()
{
    for (Condition *condition : qAsConst(m_conditions))
        condition->taskWasTriggered();
}

void ConditionWatcher::taskWasRemoved()
{
    for (Condition *condition : qAsConst(m_conditions))
        condition->taskWasRemoved();
}

void ConditionWatcher::updateAllSatisfied()
{
    // With no conditions the result stays true.
    bool all = true;
    for (const Condition *condition : qAsConst(m_conditions)) {
        if (!condition->isSatisfied()) {
            all = false;
            break;
        }
    }
    if (all == m_allSatisfied)
        return;
    m_allSatisfied = all;
    emit allSatisfiedChanged(all);
}

} // namespace Core
