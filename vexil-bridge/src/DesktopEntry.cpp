/*
 * Loads the text of a desktop file once, at construction, and answers each question by scanning
 * that text again. A file changed later is therefore not noticed. An invalid name or an unreadable
 * file leaves the text empty, and both queries then give an empty string.
 */
#include "DesktopEntry.h"

#include "ApplicationId.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <common/BoundedFile.h>

DesktopEntry::DesktopEntry(const QString &applicationsDir, const QString &name)
{
    if (!ApplicationId::isValid(name))
        return;
    const QString path = applicationsDir + QLatin1Char('/') + name + QLatin1String(".desktop");
    // A FIFO would hold the bridge for good and a link to /dev/zero fill its memory.
    std::string error;
    const std::optional<std::string> content = Common::readRegularFile(
        QFile::encodeName(path).toStdString(), std::size_t(MaxBytes), Common::Links::Follow, &error);
    if (!content) {
        if (QFileInfo::exists(path))
            qWarning() << Q_FUNC_INFO << "Cannot read" << path << error.c_str();
        return;
    }
    m_text = QString::fromUtf8(content->data(), int(content->size()));
}

QString DesktopEntry::serviceExecutable() const
{
    QStringList found;
    for (const QString &line : m_text.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("X-Service-Exec")))
            continue;
        QString value = line;
        const int at = value.indexOf(QLatin1String("X-Service-Exec="));
        if (at >= 0)
            value.remove(at, int(qstrlen("X-Service-Exec=")));
        found.append(value);
    }
    return found.join(QLatin1Char(' ')).simplified();
}

QString DesktopEntry::program() const
{
    QString exec;
    bool inEntry = false;
    for (const QString &raw : m_text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those of desktop actions, may have Exec lines of their own,
            // which must not be taken for the application's.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Exec"))) {
            const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
            if (key == QLatin1String("Exec")) {
                // Takes all that follows the first "=", so an argument such as --mode=x stays
                // whole.
                exec = line.section(QLatin1Char('='), 1);
                break;
            }
        }
    }
    const QStringList words = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    const QString launcher = QFileInfo(words.first()).fileName();
    if (launcher == QLatin1String("invoker") || launcher == QLatin1String("kestjail")) {
        // "invoker --type=x /usr/bin/app" gives /usr/bin/app: options of the launcher are passed
        // over because they do not begin with a slash.
        for (const QString &word : words.mid(1)) {
            if (word.startsWith(QLatin1Char('/')))
                return word;
        }
        return {};
    }
    if (words.first().startsWith(QLatin1Char('/')))
        return words.first();
    // "app" becomes /usr/bin/app, while a relative path such as bin/app gives nothing.
    return words.first().contains(QLatin1Char('/')) ? QString() : QLatin1String("/usr/bin/") + words.first();
}
