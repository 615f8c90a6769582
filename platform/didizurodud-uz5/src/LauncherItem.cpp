/*
 * Reads a desktop file into cached fields and starts its Exec line as a detached process. The
 * constructor and reload() both fill the fields through read(); launchWithArguments() builds the
 * command from them and records the outcome with setLaunching(). The setters store a new value
 * before they emit, and stay silent when nothing changes.
 */
#include "didizurodud-uz5/LauncherItem.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <mlite5/MDesktopEntry.h>

LauncherItem::LauncherItem(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    read();
}

QString LauncherItem::fileID() const
{
    return QFileInfo(m_filePath).fileName();
}

// Parses the file anew on each call, so it can show an edit that the cached fields miss until
// reload().
QString LauncherItem::readValue(const QString &group, const QString &key) const
{
    return MDesktopEntry(m_filePath).value(group, key);
}

QString LauncherItem::readValue(const QString &key) const
{
    return MDesktopEntry(m_filePath).value(QStringLiteral("Desktop Entry"), key);
}

namespace {

// The Exec line's words with its field codes expanded, as desktop entries define them.
QStringList expandExec(const QString &exec, const QStringList &arguments, const QString &filePath, const QString &title,
                       const QString &icon)
{
    QStringList command;
    // Splitting comes before expansion, so a title or argument with spaces stays one word. For
    // "app %i %U" with the icon "pen" and the arguments a and b, the result is app, --icon, pen,
    // a, b.
    for (const QString &word : QProcess::splitCommand(exec)) {
        if (word == QLatin1String("%u") || word == QLatin1String("%f")) {
            if (!arguments.isEmpty())
                command.append(arguments.first());
        } else if (word == QLatin1String("%U") || word == QLatin1String("%F")) {
            command.append(arguments);
        } else if (word == QLatin1String("%i")) {
            if (!icon.isEmpty())
                command << QStringLiteral("--icon") << icon;
        } else if (word.size() == 2 && word.startsWith(QLatin1Char('%')) && word != QLatin1String("%%")) {
            if (word == QLatin1String("%c"))
                command.append(title);
            else if (word == QLatin1String("%k"))
                command.append(filePath);
        } else {
            command.append(QString(word).replace(QLatin1String("%%"), QLatin1String("%")));
        }
    }
    return command;
}

} // namespace

void LauncherItem::launchWithArguments(const QStringList &arguments)
{
    const QStringList command = expandExec(m_exec, arguments, m_filePath, m_title, m_iconId);
    // first() needs a non-empty list, and even a set Exec line can expand to nothing, as "%U" does
    // without arguments.
    if (command.isEmpty()) {
        qWarning().noquote() << "No command to launch in" << m_filePath;
        setLaunching(false);
        return;
    }
    const bool started = QProcess::startDetached(command.first(), command.mid(1));
    if (!started)
        qWarning().noquote() << "Could not start" << command.first() << "of" << m_filePath;
    setLaunching(started);
}

void LauncherItem::setLaunching(bool launching)
{
    if (m_launching == launching)
        return;
    m_launching = launching;
    emit isLaunchingChanged();
}

void LauncherItem::setIsHidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    emit isHiddenChanged();
}

void LauncherItem::setIsUpdating(bool updating)
{
    if (m_updating == updating)
        return;
    m_updating = updating;
    emit isUpdatingChanged();
}

void LauncherItem::setUpdatingProgress(int progress)
{
    if (m_updatingProgress == progress)
        return;
    m_updatingProgress = progress;
    emit updatingProgressChanged();
}

void LauncherItem::setIsTemporary(bool temporary)
{
    if (m_temporary == temporary)
        return;
    m_temporary = temporary;
    emit isTemporaryChanged();
}

void LauncherItem::reload()
{
    read();
    emit itemChanged();
}

// Overwrites the cached fields even when the file is invalid, but leaves the hidden, updating,
// progress and temporary states alone. It emits nothing; reload() does that.
void LauncherItem::read()
{
    const MDesktopEntry entry(m_filePath);
    m_valid = entry.isValid();
    m_title = entry.name();
    m_iconId = entry.icon();
    m_entryType = entry.type();
    m_exec = entry.exec();
    m_sandboxed = entry.groups().contains(QStringLiteral("X-Kestjail"));
    const QString organization = entry.appOrgname();
    const QString application = entry.appName();
    // "demo" and "Notes" give "demo.Notes"; with either part missing the name is empty, not a
    // fragment such as ".Notes".
    m_dBusServiceName =
        organization.isEmpty() || application.isEmpty() ? QString() : organization + QLatin1Char('.') + application;
}
