#pragma once

#include <QVector>
#include <QtGlobal>

/// Remembers the last `capacity` values recorded, oldest overwritten first.
template <typename T>
class CircularBuffer {
public:
    explicit CircularBuffer(quint16 capacity = 10) { setCapacity(capacity); }

    quint16 capacity() const { return m_capacity; }

    /// Starts afresh with `capacity` slots (at least one), forgetting every value recorded so far:
    /// positions into the old ring mean nothing in a ring of another size.
    void setCapacity(quint16 capacity)
    {
        m_capacity = qMax<quint16>(capacity, 1);
        m_data = QVector<T>(m_capacity);
        m_head = 0;
        m_tail = 0;
    }

    /// True for every value among the last `capacity` recorded; before the ring has wrapped, also
    /// for a default-constructed value.
    bool contains(const T &value) const
    {
        for (quint16 i = m_tail; i != m_head; i = (i + 1) % m_capacity) {
            if (m_data.at(i) == value)
                return true;
        }
        return m_data.at(m_head) == value;
    }

    void record(const T &value)
    {
        m_data[m_head] = value;
        m_head = (m_head + 1) % m_capacity;
        if (m_head == m_tail)
            m_tail = (m_head + 1) % m_capacity;
    }

private:
    QVector<T> m_data;
    quint16 m_capacity = 0;
    quint16 m_head = 0;
    quint16 m_tail = 0;
};
