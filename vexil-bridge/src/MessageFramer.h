#pragma once

#include <QByteArray>
#include <QList>

/// Cuts one connection's byte stream into JSON messages. A message ends at a newline, or where a
/// "}" outside any JSON string is directly followed by "{". The bytes after the last cut stay
/// pending until they form a whole JSON document or a later cut ends them. The scan state is kept
/// between reads, so every byte is looked at once however slowly a large message arrives.
class MessageFramer {
public:
    /// Chunks that a cut ended; each may or may not parse.
    struct Result {
        QList<QByteArray> chunks;
        /// The pending bytes, when they form a whole JSON document; they are no longer pending.
        QByteArray trailing;
    };

    Result feed(const QByteArray &data);
    qsizetype pendingSize() const { return m_pending.size(); }
    void clear();

private:
    void resetScan();

    QByteArray m_pending;
    qsizetype m_scanned = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    char m_previous = 0;
};
