/*
 * Supplies the numbers for deciding when memory is short and which process to end. The constructor
 * reads the intervals and thresholds once, so later edits of the configuration need a new object.
 * readMemoryLevel() takes a fresh sample on each call and compares it with those thresholds, while
 * the process queries read the kernel's per-process files without using them. File paths get the
 * root prefix, so the same code runs against a substitute file tree.
 */
#include "OomController.h"

#include "CGroupController.h"
#include "Core/RootFs.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <limits>

namespace Core {

namespace {

// A limit of 0 is off: the percentage is tested for it explicitly, and available memory, being at
// least 0, is never below 0 KiB.
struct Threshold {
    int percent;
    int kib;
    OomController::MemoryLevel level;
};

} // namespace

class OomControllerPrivate {
public:
    static bool readIntFromFile(const QString &path, int *value);

    int checkInterval = 5000;
    int lowMemoryCheckInterval = 1000;
    int unfreezeTimeout = 5000;
    Threshold low{0, 0, 2};
    Threshold minimum{0, 0, 3};
    std::unique_ptr<QFile> meminfo;
};

// Returns false when the file cannot be opened, leaving the value untouched, or when the text is
// no decimal number, in which case toInt() stores 0.
bool OomControllerPrivate::readIntFromFile(const QString &path, int *value)
{
    QFile file(rootFsPrefix() + path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open" << path;
        return false;
    }
    bool ok = false;
    *value = file.readAll().trimmed().toInt(&ok, 10);
    return ok;
}

OomController::OomController()
    : d(new OomControllerPrivate)
{
    const QSettings config(rootFsPrefix() + QStringLiteral("/etc/launchwright/oom.cfg"), QSettings::IniFormat);
    const auto number = [&config](const char *key, int fallback) {
        return config.value(QLatin1String(key), fallback).toInt();
    };
    // The member initialisers serve as fallbacks, so a missing key keeps the built-in interval.
    d->checkInterval = number("CheckIntervalMsec", d->checkInterval);
    d->lowMemoryCheckInterval = number("CheckIntervalMsecLowMem", d->lowMemoryCheckInterval);
    d->unfreezeTimeout = number("NotificationUnfreezeMsec", d->unfreezeTimeout);
    d->low.percent = number("LowMemoryTermPercent", 0);
    // Converted to the unit of meminfo: 200 in the file becomes 204800 KiB.
    d->low.kib = number("LowMemoryTermMB", 0) * 1024;
    d->minimum.percent = number("MinMemoryTermPercent", 0);
    d->minimum.kib = number("MinMemoryTermMB", 0) * 1024;
}

OomController::~OomController() = default;

int OomController::scoreAdjustment(int flags)
{
    return ((flags & 1) ? -100 : 0) + ((flags & 2) ? -100 : 0);
}

int OomController::checkInterval() const
{
    return d->checkInterval;
}

int OomController::lowMemoryCheckInterval() const
{
    return d->lowMemoryCheckInterval;
}

int OomController::unfreezeTimeout() const
{
    return d->unfreezeTimeout;
}

OomController::MemoryLevel OomController::readMemoryLevel() const
{
    // The QFile object is kept between calls but opened and closed each time, so every sample
    // starts at the beginning with current figures.
    if (!d->meminfo)
        d->meminfo = std::make_unique<QFile>(rootFsPrefix() + QStringLiteral("/proc/meminfo"));
    if (!d->meminfo->open(QIODevice::ReadOnly)) {
        qWarning() << "Could not open /proc/meminfo";
        return 0;
    }
    const QList<QByteArray> lines = d->meminfo->readAll().split('\n');
    d->meminfo->close();

    // -1 marks a field that was not found, which keeps it apart from a genuine 0 such as SwapTotal
    // on a system without swap.
    qint64 memAvailable = -1, memTotal = -1, swapTotal = -1, swapFree = -1;
    const std::pair<const char *, qint64 *> keys[] = {
        {"MemAvailable", &memAvailable}, {"MemTotal", &memTotal}, {"SwapTotal", &swapTotal}, {"SwapFree", &swapFree}};
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon);
        for (const auto &[name, value] : keys) {
            if (key != name)
                continue;
            // For "MemTotal:  16000 kB" the text between the colon and " kB" is trimmed to 16000.
            const int unit = line.indexOf(" kB", colon);
            if (unit < 0) {
                qWarning() << "Missing kB in line" << line;
                // Leaves only the search over the keys; the field stays at -1 and the next line is
                // read.
                break;
            }
            bool ok = false;
            const qint64 number = line.mid(colon + 1, unit - colon - 1).trimmed().toLongLong(&ok, 10);
            if (ok)
                *value = number;
        }
    }
    if (memAvailable < 0 || memTotal < 0) {
        qWarning() << "Missing required fields in /proc/meminfo";
        return 0;
    }
    // Swap counts as memory on both sides and is optional. With 4000000 kB of RAM, 300000
    // available, and 1000000 kB of swap, 200000 free, 500000 of 5000000 is left, which is 10 %.
    const qint64 total = memTotal + (swapTotal > 0 ? swapTotal : 0);
    const qint64 available = memAvailable + (swapFree > 0 ? swapFree : 0);
    MemoryLevel level = 1;
    // The order matters because a later match overwrites an earlier one. With limits of 15 and 5
    // percent, 10 % left gives level 2, while 4 % matches both and ends at 3. The comparisons are
    // strict, so exactly 15 % is still normal.
    for (const Threshold &threshold : {d->low, d->minimum}) {
        if (available < threshold.kib)
            level = threshold.level;
        if (threshold.percent > 0 && total > 0 && float(double(available) * 100.0 / double(total)) < threshold.percent)
            level = threshold.level;
    }
    return level;
}

bool OomController::readProcessScore(pid_t pid, pid_t *victim, int *score, int *adjustment) const
{
    *victim = selectProcessInGroup(pid);
    // The scores belong to the given process, not to the chosen victim, which may be another
    // member of the group.
    if (!OomControllerPrivate::readIntFromFile(QStringLiteral("/proc/%1/oom_score").arg(pid), score))
        return false;
    return OomControllerPrivate::readIntFromFile(QStringLiteral("/proc/%1/oom_score_adj").arg(pid), adjustment);
}

pid_t OomController::selectProcessInGroup(pid_t pid)
{
    pid_t result = pid;
    int lowest = std::numeric_limits<int>::max();
    // Starting at 0 means that only a positive adjustment can displace the given process.
    int highest = 0;
    for (const pid_t member : CGroupController::processesInSameGroup(pid)) {
        int value = 0;
        // A member may exit between the listing and this read, so it is skipped instead of failing
        // the selection.
        if (!OomControllerPrivate::readIntFromFile(QStringLiteral("/proc/%1/oom_score_adj").arg(member), &value))
            continue;
        lowest = std::min(lowest, value);
        if (value > highest) {
            result = member;
            highest = value;
        }
    }
    // Members at 300, 300 give lowest = highest = 300 and the given process is kept; 0, 300, 300
    // selects the first one at 300. If nothing could be read, lowest is still the maximum and the
    // given process is returned too.
    return lowest >= highest ? pid : result;
}

} // namespace Core
