#pragma once

#include "JsonCheck.h"

#include <QByteArray>
#include <QList>

/// Cuts one connection's byte stream into JSON messages. A message ends at a newline, or where a
/// "}" outside any JSON string is directly followed by "{". The bytes after the last cut stay
/// pending until they form a whole JSON document or a later cut ends them. The scan state is kept
/// between reads, so every byte is looked at once however slowly a large message arrives, and the
/// pending bytes are checked for a whole document at most once per top-level container that closes.
class MessageFramer {
public:
    /// Chunks that a cut ended; each may or may not parse.
    struct Result {
        QList<QByteArray> chunks;
        /// The pending bytes, when they form a whole JSON document; they are no longer pending.
        QByteArray trailing;
        /// What the check made of `trailing`: a document, or one that repeats a member name.
        JsonCheck::Verdict trailingVerdict = JsonCheck::Verdict::NotJson;
    };

    Result feed(const QByteArray &data);
    /// The bytes of the message not yet complete.
    qsizetype pendingSize() const { return m_pending.size(); }
    /// The memory that holds them.
    qsizetype heldBytes() const { return m_pending.capacity(); }
    void clear();

private:
    void resetScan();

    QByteArray m_pending;
    qsizetype m_scanned = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    char m_previous = 0;
    /// A top-level container closed since the last cut: the pending bytes may be a whole document.
    bool m_closed = false;
    /// They were checked and are none; nothing appended can make them one.
    bool m_hopeless = false;
};
