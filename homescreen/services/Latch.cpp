/*
 * Filters writes to a boolean so that, after componentComplete(), setValue() cannot move it off
 * latchOn.
 */
#include "Latch.h"

void Latch::setValue(bool value)
{
    // With latchOn true, writing true and then false ends at false before completion but at true
    // after it.
    if (value == m_value || (m_complete && m_value == m_latchOn))
        return;
    m_value = value;
    emit valueChanged();
}

void Latch::setLatchOn(bool latchOn)
{
    if (latchOn == m_latchOn)
        return;
    m_latchOn = latchOn;
    emit latchOnChanged();
}

void Latch::reset()
{
    if (m_value == m_latchOn)
        return;
    m_value = m_latchOn;
    emit valueChanged();
}
