/*
 * Hooks Qt's process-wide message handler while an object lives: warnings go into one static list
 * that the query methods read, and each message is then forwarded to the earlier handler, if there
 * is one.
 */
#include "CapturedWarnings.h"

#include <QtGlobal>

namespace TestSupport {
namespace {

QStringList &capturedLines()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler previousHandler = nullptr;

void captureWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        capturedLines().append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

CapturedWarnings::CapturedWarnings()
{
    // The static list outlives each object, so lines from an earlier capture are dropped here.
    capturedLines().clear();
    previousHandler = qInstallMessageHandler(captureWarning);
}

CapturedWarnings::~CapturedWarnings()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList CapturedWarnings::lines() const
{
    return capturedLines();
}

QStringList CapturedWarnings::matching(const QString &text) const
{
    return capturedLines().filter(text);
}

void CapturedWarnings::clear()
{
    capturedLines().clear();
}

} // namespace TestSupport
