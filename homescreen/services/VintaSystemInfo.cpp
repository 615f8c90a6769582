/*
 * Reads process data from /proc and compares it with launcher commands. commandLine() supplies the
 * arguments, matchCommand() scores one process against a command, and matchingPidForCommand()
 * picks a process by that score. The desktop-entry lookups use the same arguments but go by the
 * program's name. No state is kept between calls, so each answer reflects the processes at that
 * moment.
 */
#include "VintaSystemInfo.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <didizurodud-uz5/GlimmarkCompositorWindow.h>
#include <didizurodud-uz5/LauncherItem.h>
#include <mlite5/MDesktopEntry.h>

namespace {

const QString Sandbox = QStringLiteral("/usr/bin/kestjail");

bool isLauncherWord(const QString &token)
{
    static const QStringList words{QStringLiteral("invoker"), QStringLiteral("/usr/bin/invoker"), Sandbox,
                                   QStringLiteral("kestrane-qml"), QStringLiteral("/usr/bin/kestrane-qml")};
    return words.contains(token);
}

QStringList allProcessIds()
{
    QStringList filters;
    // The patterns "0*" to "9*" pick the directories whose names start with a digit, leaving out
    // others such as /proc/self.
    for (char digit = '0'; digit <= '9'; ++digit)
        filters.append(QString(QLatin1Char(digit)) + QLatin1Char('*'));
    return QDir(QStringLiteral("/proc")).entryList(filters, QDir::Dirs);
}

std::unique_ptr<MDesktopEntry> desktopEntryForPid(int pid)
{
    const QStringList arguments = VintaSystemInfo::commandLine(pid);
    if (arguments.isEmpty())
        return nullptr;
    // The program's file name selects the entry: /usr/bin/store-client leads to
    // /usr/share/applications/store-client.desktop. A program started under another name than its
    // desktop file yields null.
    const QString program = arguments.first().section(QLatin1Char('/'), -1);
    auto entry = std::make_unique<MDesktopEntry>(QStringLiteral("/usr/share/applications/") + program +
                                                 QStringLiteral(".desktop"));
    if (!entry->isValid())
        return nullptr;
    return entry;
}

} // namespace

QStringList VintaSystemInfo::commandLine(int pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    // The arguments are separated by NUL bytes. The length test also drops the empty piece after
    // the last one, and short options such as "-s".
    for (const QByteArray &piece : file.readAll().split('\0')) {
        const QString argument = QString::fromUtf8(piece);
        if (argument.size() > 2)
            arguments.append(argument);
    }
    return arguments;
}

int VintaSystemInfo::matchCommand(int pid, const QString &command, bool ignoreInvoker)
{
    const QStringList arguments = commandLine(pid);
    if (arguments.isEmpty())
        return -1;
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    bool sandboxSeen = false;
    bool skipNext = false;
    int score = 0;
    for (const QString &token : command.split(whiteSpace)) {
        // After the sandbox program, -a and -p take a value. That value has no leading dash and
        // would otherwise be scored as a word of the command.
        if (sandboxSeen && (token == QLatin1String("-a") || token == QLatin1String("-p"))) {
            skipNext = true;
            continue;
        }
        if (skipNext) {
            skipNext = false;
            continue;
        }
        if (token.size() <= 2 || token.startsWith(QLatin1Char('-')))
            continue;
        if (token == Sandbox)
            sandboxSeen = true;
        if (isLauncherWord(token)) {
            // The whole command is rejected here, even if earlier words have already scored.
            if (ignoreInvoker)
                return -1;
            continue;
        }
        for (const QString &argument : arguments) {
            // A word matches a whole argument or its last path part. Against
            // /usr/bin/store-client, the word "store-client" scores 12 and the full path 21, so
            // longer matches weigh more. A word found in two arguments counts twice.
            if (token == argument || token == argument.section(QLatin1Char('/'), -1))
                score += token.size();
        }
    }
    return score;
}

int VintaSystemInfo::matchingPidForCommand(const QVariant &pids, const QString &cmd, bool ignoreInvoker) const
{
    QVariant candidates = pids;
    if (!candidates.isValid())
        candidates = allProcessIds();
    if (candidates.canConvert<QVariantList>()) {
        int best = -1;
        // Starting at 0 shuts out processes that match nothing (0) or cannot be read (-1). On a
        // tie the earlier candidate stays.
        int bestScore = 0;
        for (const QVariant &candidate : candidates.toList()) {
            const int pid = candidate.toInt();
            const int score = matchCommand(pid, cmd, ignoreInvoker);
            if (score > bestScore) {
                best = pid;
                bestScore = score;
            }
        }
        return best;
    }
    bool isNumber = false;
    const int pid = candidates.toInt(&isNumber);
    if (isNumber)
        return matchCommand(pid, cmd, ignoreInvoker) > 3 ? pid : -1;
    return -1;
}

void VintaSystemInfo::adjustOOMScore(int score, QObject *window) const
{
    const auto *compositorWindow = qobject_cast<GlimmarkCompositorWindow *>(window);
    if (!compositorWindow)
        return;
    QFile file(QStringLiteral("/proc/%1/oom_score_adj").arg(compositorWindow->processId()));
    const QByteArray path = file.fileName().toLocal8Bit();
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Unable to open %s for reading", path.constData());
        return;
    }
    bool parsed = false;
    const int current = file.readAll().trimmed().toInt(&parsed);
    // A process at -51 keeps its score, one at -50 is overwritten. An unreadable number counts as
    // 0 and is overwritten too.
    if (parsed && current < -50)
        return;
    if (!parsed)
        qWarning("Failed to parse the oom score for %s, assuming '0'", path.constData());
    // QFile refuses to open a file that is already open, so it is closed before the mode changes.
    file.close();
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("Unable to open %s for writing", path.constData());
        return;
    }
    file.write(QByteArray::number(score));
}

QString VintaSystemInfo::desktopNameForPid(int pid) const
{
    const auto entry = desktopEntryForPid(pid);
    return entry ? entry->name() : QString();
}

QString VintaSystemInfo::desktopFileNameForPid(int pid) const
{
    const auto entry = desktopEntryForPid(pid);
    return entry ? entry->fileName() : QString();
}

bool VintaSystemInfo::isWindowForLauncherItem(GlimmarkCompositorWindow *window, LauncherItem *item) const
{
    if (!window || !item)
        return false;
    // A single id takes the stricter path that needs a score above 3. Passing false skips launcher
    // words in the Exec line, so an item started through invoker can still match.
    return matchingPidForCommand(window->processId(), item->exec(), false) > 0;
}

bool VintaSystemInfo::itemAcceptsInputMethod(QQuickItem *item) const
{
    if (!item)
        return false;
    if (item->flags() & QQuickItem::ItemAcceptsInputMethod)
        return true;
    // A window without the flag still counts as accepting input unless it blocks the input method.
    if (const auto *window = qobject_cast<GlimmarkCompositorWindow *>(item))
        return !window->inputMethodBlocked();
    return false;
}
