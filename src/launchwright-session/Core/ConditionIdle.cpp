/*
 * Mirrors the display's blanking status into the condition: read once at construction, then again
 * on each status change, and satisfied only while it is Off.
 */
#include "ConditionIdle.h"

#include <keepalive/DisplayBlanking.h>

namespace Core {

ConditionIdle::ConditionIdle(ConditionWatcher *watcher)
    : Condition(QStringLiteral("idle"), watcher)
    , m_blanking(new DisplayBlanking)
{
    connect(m_blanking, &DisplayBlanking::statusChanged, this, &ConditionIdle::evaluate);
    evaluate();
}

ConditionIdle::~ConditionIdle()
{
    delete m_blanking;
}

void ConditionIdle::evaluate()
{
    setSatisfied(m_blanking->status() == DisplayBlanking::Off);
}

} // namespace Core
