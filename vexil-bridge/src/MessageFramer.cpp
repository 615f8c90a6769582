#include "MessageFramer.h"

#include <QJsonDocument>
#include <QJsonParseError>

void MessageFramer::resetScan()
{
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
    m_previous = 0;
}

void MessageFramer::clear()
{
    m_pending.clear();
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
            }
            ++m_depth;
        } else if (c == '}' || c == ']') {
            --m_depth;
        }
        m_previous = c;
    }
    m_pending.remove(0, start);
    m_scanned = m_pending.size();

    // Only a balanced remainder can be a whole document; anything else waits for more bytes.
    if (m_depth <= 0 && !m_inString && !m_pending.trimmed().isEmpty()) {
        QJsonParseError error{};
        QJsonDocument::fromJson(m_pending, &error);
        if (error.error == QJsonParseError::NoError) {
            result.trailing = m_pending;
            clear();
        }
    }
    return result;
}
