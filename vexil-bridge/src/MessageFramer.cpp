#include "MessageFramer.h"

void MessageFramer::resetScan()
{
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
    m_previous = 0;
    m_closed = false;
    m_hopeless = false;
}

void MessageFramer::clear()
{
    m_pending = QByteArray();
    m_scanned = 0;
    resetScan();
}

MessageFramer::Result MessageFramer::feed(const QByteArray &data)
{
    Result result;
    m_pending.append(data);
    qsizetype start = 0;
    const char *bytes = m_pending.constData();
    const qsizetype size = m_pending.size();
    for (qsizetype i = m_scanned; i < size; ++i) {
        const char c = bytes[i];
        // Inside a string only a quote, a backslash or a newline matters.
        if (m_inString && !m_escaped && c != '"' && c != '\\' && c != '\n')
            continue;
        if (c == '\n') {
            result.chunks.append(m_pending.mid(start, i - start));
            start = i + 1;
            resetScan();
            continue;
        }
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
        } else if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            if (c == '{' && m_previous == '}') {
                result.chunks.append(m_pending.mid(start, i - start));
                start = i;
                m_depth = 0;
                m_closed = false;
                m_hopeless = false;
            }
            ++m_depth;
        } else if (c == '}' || c == ']') {
            if (--m_depth == 0)
                m_closed = true;
        }
        m_previous = c;
    }
    if (start > 0) {
        m_pending.remove(0, start);
        // The memory of the messages cut off goes with them, once it is much more than the rest needs.
        if (m_pending.capacity() > 2 * m_pending.size() + 65536)
            m_pending.squeeze();
    }
    m_scanned = m_pending.size();

    // Only a balanced remainder can be a whole document; anything else waits for more bytes.
    if (!m_closed || m_hopeless || m_depth != 0 || m_inString)
        return result;
    const JsonCheck::Verdict verdict = JsonCheck::check(m_pending);
    if (verdict == JsonCheck::Verdict::NotJson) {
        m_hopeless = true;
        return result;
    }
    result.trailing = m_pending;
    result.trailingVerdict = verdict;
    clear();
    return result;
}
