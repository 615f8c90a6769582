/*
 * Swaps in a Qt message handler for the object's lifetime and puts the previous one back
 * afterwards. Messages go into one static list shared by all instances, so use one log at a time.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

/// Collects the Qt log messages of its lifetime, for tests of what a component logs.
class MessageLog {
public:
    MessageLog() { previous = qInstallMessageHandler(&MessageLog::collect); }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        messages().clear();
    }

    const QStringList &lines() const { return messages(); }
    bool contains(const QString &text) const
    {
        for (const QString &line : messages()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static QStringList &messages()
    {
        // Static because the handler is a plain function pointer that receives no object.
        static QStringList list;
        return list;
    }
    static void collect(QtMsgType, const QMessageLogContext &, const QString &message) { messages().append(message); }

    QtMessageHandler previous = nullptr;
};
