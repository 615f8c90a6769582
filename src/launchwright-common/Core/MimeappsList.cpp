/*
 * Reads and edits the default handlers in a mimeapps.list file. readEntries scans the file and
 * maps each key of the default group to its desktop file names. setDefault and removeDefault pass
 * an edit to rewrite, which reads the file anew, splits it into groups, lets the edit change the
 * default group's lines and writes everything back. Lines are kept as raw text, so comments and
 * the other groups survive an edit. Nothing is cached between calls.
 */
#include "Core/MimeappsList.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace Core {
namespace {

const QLatin1String defaultGroup("[Default Applications]");

struct Group {
    QString header;
    QStringList lines;
};

// Lines before the first group header, then each group with its lines, as written.
struct Layout {
    QStringList preamble;
    QList<Group> groups;
};

bool isHeader(const QString &line)
{
    return line.startsWith(QLatin1Char('['));
}

bool isDefaultGroup(const QString &header)
{
    return header.trimmed() == defaultGroup;
}

// The key of a "key=value" line; nothing for blank lines, comments and headers.
std::optional<QString> keyOf(const QString &line)
{
    if (line.isEmpty() || isHeader(line) || line.startsWith(QLatin1Char('#')))
        return std::nullopt;
    const int equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
        return std::nullopt;
    return line.left(equals).trimmed();
}

Layout parseLayout(const QString &content)
{
    QStringList lines = content.split(QLatin1Char('\n'));
    // A final newline makes split() return an extra empty string. Dropping it also means that
    // empty content gives no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    Layout layout;
    for (const QString &line : qAsConst(lines)) {
        if (isHeader(line))
            layout.groups.append(Group{line, {}});
        else if (layout.groups.isEmpty())
            layout.preamble.append(line);
        else
            layout.groups.last().lines.append(line);
    }
    return layout;
}

// The default group leads, where a reader that stops at the first name it knows finds the default
// before any association of the other groups.
QString render(Layout layout)
{
    // Stands in when the layout has no default group, so the header is written in any case.
    Group defaults{defaultGroup, {}};
    for (int i = 0; i < layout.groups.size(); ++i) {
        if (isDefaultGroup(layout.groups.at(i).header)) {
            defaults = layout.groups.takeAt(i);
            break;
        }
    }
    QStringList out = layout.preamble;
    out.append(defaults.header);
    // Trailing blank lines go, because the loop below puts one blank line between groups itself.
    while (!defaults.lines.isEmpty() && defaults.lines.last().trimmed().isEmpty())
        defaults.lines.removeLast();
    out.append(defaults.lines);
    for (const Group &group : qAsConst(layout.groups)) {
        // out is never empty here, as it holds at least the default header. The test avoids a
        // second blank line where a group already ends in one.
        if (!out.last().isEmpty())
            out.append(QString());
        out.append(group.header);
        out.append(group.lines);
    }
    while (out.size() > 1 && out.last().isEmpty())
        out.removeLast();
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

MimeappsList::MimeappsList(const QString &path)
    : m_path(path)
{
}

QString MimeappsList::userFilePath()
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    return directory.isEmpty() ? QString() : directory + QStringLiteral("/mimeapps.list");
}

QMap<QString, QStringList> MimeappsList::readEntries() const
{
    QMap<QString, QStringList> entries;
    if (m_path.isEmpty() || !QFile::exists(m_path))
        return entries;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open file" << m_path;
        return entries;
    }
    // Only defaults count: the other groups associate or unlist handlers and name no default.
    bool inDefaults = false;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (isHeader(line)) {
            inDefaults = isDefaultGroup(line);
            continue;
        }
        const std::optional<QString> key = keyOf(line);
        if (!inDefaults || !key)
            continue;
        const QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
        // Creates the entry even for an empty value, so "text/html=" maps to an empty list.
        // Repeated keys are merged in order: "x;y" followed by "y;z" gives x, y, z.
        QStringList &names = entries[*key];
        for (const QString &name : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!names.contains(name))
                names.append(name);
        }
    }
    return entries;
}

// Replaces the first line of the type and deletes any further ones, because readEntries merges
// repeated keys and would go on listing the old handlers.
void MimeappsList::setDefault(const QString &mimeType, const QString &desktopFileName) const
{
    rewrite([&](QStringList &lines) {
        const QString entry = mimeType + QLatin1Char('=') + desktopFileName;
        bool replaced = false;
        for (int i = 0; i < lines.size();) {
            // Blank lines and comments have no key, compare as different and are kept.
            if (keyOf(lines.at(i)) != mimeType) {
                ++i;
            } else if (!replaced) {
                lines[i++] = entry;
                replaced = true;
            } else {
                // The index stays, since the next line has moved into this place.
                lines.removeAt(i);
            }
        }
        if (replaced)
            return;
        // The new entry goes after the last line with content, so blank lines at the end of the
        // group stay behind it.
        int end = lines.size();
        while (end > 0 && lines.at(end - 1).trimmed().isEmpty())
            --end;
        lines.insert(end, entry);
    });
}

void MimeappsList::removeDefault(const QStringList &mimeTypes, const QString &desktopFileName) const
{
    rewrite([&](QStringList &lines) {
        for (int i = 0; i < lines.size();) {
            const std::optional<QString> key = keyOf(lines.at(i));
            if (!key || !mimeTypes.contains(*key)) {
                ++i;
                continue;
            }
            const int equals = lines.at(i).indexOf(QLatin1Char('='));
            // Empty parts are kept, so a final semicolon survives: removing "b" from "b;c;" leaves
            // "c;".
            QStringList names = lines.at(i).mid(equals + 1).trimmed().split(QLatin1Char(';'));
            // Lines that do not name the handler are left exactly as written.
            if (names.removeAll(desktopFileName) == 0) {
                ++i;
                continue;
            }
            // Removing "c" from "c;" leaves one empty part, which names no handler, so the whole
            // line is deleted.
            const bool anyLeft =
                std::any_of(names.cbegin(), names.cend(), [](const QString &n) { return !n.isEmpty(); });
            if (anyLeft) {
                lines[i] = lines.at(i).left(equals + 1) + names.join(QLatin1Char(';'));
                ++i;
            } else {
                lines.removeAt(i);
            }
        }
    });
}

void MimeappsList::rewrite(const Edit &edit) const
{
    if (m_path.isEmpty())
        return;
    // Stays empty when the file does not exist yet, and the edit then starts from an empty layout.
    QString content;
    QFile current(m_path);
    if (current.exists()) {
        // Writing over a file that could not be read would lose what it holds.
        if (!current.open(QIODevice::ReadOnly)) {
            qWarning() << "Failed to open file" << m_path;
            return;
        }
        content = QString::fromUtf8(current.readAll());
    }
    Layout layout = parseLayout(content);
    // A repeated default group is read as part of the first one, so it is edited as part of it too:
    // otherwise a default that it holds could not be changed or removed.
    int defaults = -1;
    for (int i = 0; i < layout.groups.size();) {
        if (!isDefaultGroup(layout.groups.at(i).header)) {
            ++i;
        } else if (defaults < 0) {
            defaults = i++;
        } else {
            QStringList &lines = layout.groups[defaults].lines;
            // Blank lines at the end of the first group are dropped so that the merged lines
            // follow its entries directly.
            while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
                lines.removeLast();
            lines.append(layout.groups.takeAt(i).lines);
        }
    }
    // The edit needs a group to work on, even in a new file or one that holds only other groups.
    if (defaults < 0) {
        layout.groups.prepend(Group{defaultGroup, {}});
        defaults = 0;
    }
    // Whatever the edit does, the file is written again afterwards, even when no line has changed.
    edit(layout.groups[defaults].lines);

    const QString directory = QFileInfo(m_path).absolutePath();
    // mkpath also succeeds for an existing directory, so this fails only when the directory cannot
    // be created.
    if (!QDir().mkpath(directory)) {
        qWarning() << "Failed to create directory" << directory;
        return;
    }
    // QSaveFile writes to a temporary file and replaces the real one in commit(), so a failed
    // write leaves the old list in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Failed to open file" << m_path;
        return;
    }
    file.write(render(layout).toUtf8());
    // commit() also fails when the write before it failed, which is why the result of write() is
    // not checked.
    if (!file.commit())
        qWarning() << "Failed to write file" << m_path << file.errorString();
}

} // namespace Core
