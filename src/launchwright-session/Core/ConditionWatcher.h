#pragma once

#include <QList>
#include <QObject>
#include <QVariantMap>

namespace Core {

class Condition;

/// The start conditions of one registered task: whether all hold, and the data they keep.
class ConditionWatcher : public QObject {
    Q_OBJECT
public:
    explicit ConditionWatcher(QObject *parent = nullptr);
    ~ConditionWatcher() override;

    /// Takes a condition created with this watcher as its parent and hands it its saved data.
    void addCondition(Condition *condition);
    bool allSatisfied() const { return m_allSatisfied; }
    QVariantMap conditionData() const { return m_data; }
    /// The saved data of the conditions still to be added; conditions already added are not told.
    void setConditionData(const QVariantMap &data) { m_data = data; }
    void taskWasTriggered();
    void taskWasRemoved();

signals:
    void allSatisfiedChanged(bool allSatisfied);
    void conditionDataChanged();

private:
    void updateAllSatisfied();

    QList<Condition *> m_conditions;
    QVariantMap m_data;
    bool m_allSatisfied = true;
};

} // namespace Core
