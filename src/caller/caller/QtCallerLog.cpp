/*
 * Writes log lines about bus callers to Qt logging categories, within the limits of one
 * process-wide limiter. Both logging functions pass a lambda to write, which checks the category,
 * lets the limiter compose or withhold the line, and prints what comes back at the asked level.
 */
#include "caller/QtCallerLog.h"

#include <QLoggingCategory>
#include <common/DisplayText.h>
#include <string>
#include <vector>

namespace Caller {
namespace {

// A line of a type that the category does not write is not counted against its caller.
template <typename Line>
void write(const QLoggingCategory &category, QtMsgType type, Line &&lineOf)
{
    if (!category.isEnabled(type))
        return;
    // An empty result means the limiter withheld the line.
    const std::optional<std::string> line = lineOf(Common::CallerLog::ofProcess());
    if (!line)
        return;
    // No file, line or function is given, so the message context carries just the category.
    QMessageLogger logger(nullptr, 0, nullptr, category.categoryName());
    const QString text = QString::fromStdString(*line);
    switch (type) {
    case QtDebugMsg:
        logger.debug().noquote() << text;
        break;
    case QtInfoMsg:
        logger.info().noquote() << text;
        break;
    case QtWarningMsg:
        logger.warning().noquote() << text;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        // A caller must never be able to end the program through its log.
        logger.critical().noquote() << text;
        break;
    }
}

} // namespace

QString shownText(const QString &text)
{
    return QString::fromStdString(Common::displayText(text.toStdString()));
}

void warnAboutCaller(const QLoggingCategory &category, std::optional<uid_t> user, const QString &line)
{
    write(category, QtWarningMsg,
          [&](Common::CallerLog &log) { return log.composedLine(user, line.toStdString()); });
}

void logAboutCaller(const QLoggingCategory &category, QtMsgType type, std::optional<uid_t> user,
                    Common::OwnText format, std::initializer_list<QString> callerTexts)
{
    // The lambda refers to the arguments, which is sound because write runs it before returning.
    write(category, type, [&](Common::CallerLog &log) {
        std::vector<std::string> texts;
        texts.reserve(callerTexts.size());
        for (const QString &text : callerTexts)
            texts.push_back(text.toStdString());
        // Built once texts is complete; texts outlives it, so the items may refer to its strings.
        const std::vector<Common::CallerText> shown(texts.begin(), texts.end());
        return log.line(user, format, shown);
    });
}

} // namespace Caller
