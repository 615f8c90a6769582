/*
 * Orders candidates by adjustment, then kind, then score or the time the foreground was left. Two
 * applications with null times compare false both ways, which keeps the order strict for sorting.
 */
#include "KillCandidate.h"

#include "Process.h"

namespace Core {

bool KillCandidate::killsFirst(const KillCandidate &a, const KillCandidate &b)
{
    if (a.adjustment != b.adjustment)
        return a.adjustment > b.adjustment;
    if (a.isApplication != b.isApplication)
        return !a.isApplication;
    if (!a.isApplication)
        return a.score > b.score;
    const QDateTime left = static_cast<Application *>(a.process)->leftForegroundAt();
    const QDateTime other = static_cast<Application *>(b.process)->leftForegroundAt();
    if (left.isNull() || other.isNull())
        return left.isNull() && !other.isNull();
    return left < other;
}

} // namespace Core
