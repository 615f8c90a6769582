/*
 * Gives Qt types to a desktop file that AppCard::ManifestEntry reads once, in the constructor. The
 * parsed entry is kept as an optional, and the accessors test it, directly or through value(),
 * before use, so an unreadable file yields empty results. Text crosses between QString and
 * std::string as UTF-8. The name is the one value that also depends on the environment: the locale
 * variables are read again on each call of name().
 */
#include "mlite5/MDesktopEntry.h"

#include "appcard/ManifestEntry.h"

#include <QByteArray>
#include <QFile>
#include <optional>

namespace {

const std::string mainGroup = "Desktop Entry";

QString toQString(const std::string &text)
{
    return QString::fromStdString(text);
}

QStringList toQStringList(const std::vector<std::string> &texts)
{
    QStringList list;
    list.reserve(static_cast<int>(texts.size()));
    for (const auto &text : texts)
        list.append(toQString(text));
    return list;
}

// The language of messages as POSIX ranks the variables; "C" and "POSIX" have no translation.
QByteArray messagesLocale()
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(variable);
        // An empty variable counts as unset and the next one is tried. "C" or "POSIX" ends the
        // search with no locale, even if a later variable names a language.
        if (!value.isEmpty())
            return value == "C" || value == "POSIX" ? QByteArray() : value;
    }
    return {};
}

// "ll_CC.encoding@modifier" gives ll_CC then ll; the encoding and modifier never name a translation.
std::vector<std::string> localeCandidates()
{
    QByteArray locale = messagesLocale();
    // "pt_BR.UTF-8@latin" is cut at the "." and "de@euro", having none, at the "@", which leaves
    // "pt_BR" and "de".
    const int cut = locale.indexOf('.') >= 0 ? locale.indexOf('.') : locale.indexOf('@');
    if (cut >= 0)
        locale.truncate(cut);
    std::vector<std::string> candidates;
    if (locale.isEmpty())
        return candidates;
    candidates.push_back(locale.toStdString());
    const int underscore = locale.indexOf('_');
    // "pt_BR" adds "pt" as the second choice, while "de" stays alone. Requiring a position above 0
    // keeps an empty language out when the text starts with "_".
    if (underscore > 0)
        candidates.push_back(locale.left(underscore).toStdString());
    return candidates;
}

} // namespace

class MDesktopEntryPrivate {
public:
    QString fileName;
    // Empty when the file name was empty or the reader gave no entry; isValid() reports just this.
    std::optional<AppCard::ManifestEntry> entry;
};

MDesktopEntry::MDesktopEntry(const QString &fileName)
    : d(std::make_unique<MDesktopEntryPrivate>())
{
    d->fileName = fileName;
    if (!fileName.isEmpty())
        d->entry = AppCard::ManifestEntry::fromFilename(QFile::encodeName(fileName).toStdString());
}

MDesktopEntry::~MDesktopEntry() = default;

bool MDesktopEntry::isValid() const
{
    return d->entry.has_value();
}

QString MDesktopEntry::fileName() const
{
    return d->fileName;
}

QString MDesktopEntry::type() const
{
    return value(QStringLiteral("Type"));
}

QStringList MDesktopEntry::groups() const
{
    return d->entry ? toQStringList(d->entry->groups()) : QStringList();
}

QString MDesktopEntry::value(const QString &key) const
{
    // Keys never hold "/", group names may: the last "/" separates them.
    const int slash = key.lastIndexOf(QLatin1Char('/'));
    // "X-Kestjail/ApplicationName" becomes group "X-Kestjail" and key "ApplicationName", and
    // "A/B/Key" becomes group "A/B" and key "Key". The overload called here does not split again.
    if (slash >= 0)
        return value(key.left(slash), key.mid(slash + 1));
    return d->entry ? toQString(d->entry->value(key.toStdString())) : QString();
}

QString MDesktopEntry::value(const QString &group, const QString &key) const
{
    return d->entry ? toQString(d->entry->value(group.toStdString(), key.toStdString())) : QString();
}

bool MDesktopEntry::contains(const QString &group, const QString &key) const
{
    return d->entry && d->entry->contains(group.toStdString(), key.toStdString());
}

QStringList MDesktopEntry::stringListValue(const QString &group, const QString &key) const
{
    return d->entry ? toQStringList(d->entry->stringVectorValue(group.toStdString(), key.toStdString()))
                    : QStringList();
}

QString MDesktopEntry::name() const
{
    if (!d->entry)
        return {};
    for (const auto &locale : localeCandidates()) {
        const std::string localized = "Name[" + locale + "]";
        // Asks whether the key exists, not whether its text is non-empty, so an empty translation
        // still wins over the plain name. For "de_DE" the order is Name[de_DE], Name[de], Name.
        if (d->entry->contains(mainGroup, localized))
            return toQString(d->entry->value(mainGroup, localized));
    }
    return toQString(d->entry->nameUnlocalized());
}

QString MDesktopEntry::icon() const
{
    return d->entry ? toQString(d->entry->icon()) : QString();
}

QString MDesktopEntry::exec() const
{
    return d->entry ? toQString(d->entry->exec()) : QString();
}

QStringList MDesktopEntry::mimeType() const
{
    return stringListValue(QString::fromStdString(mainGroup), QStringLiteral("MimeType"));
}

namespace {

// The key-file spellings of true.
bool isTrue(const QString &flag)
{
    // The comparison is case-sensitive, so "True" is false, as is the empty text of a missing key.
    return flag.trimmed() == QLatin1String("true") || flag.trimmed() == QLatin1String("1");
}

} // namespace

bool MDesktopEntry::supportMimeParents() const
{
    return isTrue(value(QStringLiteral("X-Tuvo-Support-Mime-Parents")));
}

bool MDesktopEntry::noDisplay() const
{
    return isTrue(value(QStringLiteral("NoDisplay")));
}

QString MDesktopEntry::xBelvoService() const
{
    return value(QStringLiteral("X-Belvo-Service"));
}

QString MDesktopEntry::appOrgname() const
{
    return d->entry ? toQString(d->entry->appOrgname()) : QString();
}

QString MDesktopEntry::appName() const
{
    return d->entry ? toQString(d->entry->appName()) : QString();
}
