/*
 * Turns a desktop entry into start data and finds the program behind a start line, which is cut at
 * spaces and looked at word by word.
 */
#include "Core/ApplicationLaunchData.h"

#include <mlite5/MDesktopEntry.h>

namespace Core {

QList<QByteArray> splitExecLine(const QByteArray &line)
{
    return line.trimmed().split(' ');
}

QByteArray programPath(const QByteArray &argument)
{
    return argument.startsWith('/') ? argument : "/usr/bin/" + argument;
}

bool isWrappedLauncher(const QByteArray &argument)
{
    return argument == "invoker" || argument == "/usr/bin/invoker" || argument == "kestjail" ||
           argument == "/usr/bin/kestjail";
}

QString sandboxValue(const MDesktopEntry &entry, const QString &key)
{
    for (const char *group : {"X-Application", "X-Kestjail", "Kestjail"}) {
        QString value = entry.value(QLatin1String(group), key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

ApplicationLaunchData::ApplicationLaunchData(const MDesktopEntry &entry)
    : exec(entry.exec())
    , execDBus(sandboxValue(entry, QStringLiteral("ExecDBus")))
    , service(entry.xBelvoService())
    , objectPath(entry.value(QStringLiteral("X-Belvo-Object-Path")))
    , method(entry.value(QStringLiteral("X-Belvo-Method")))
    , fixedArgs(entry.value(QStringLiteral("X-Belvo-Fixed-Args")))
    , dataDirectory(sandboxValue(entry, QStringLiteral("DataDirectory")))
    , sandboxing(sandboxValue(entry, QStringLiteral("Sandboxing")) != QLatin1String("Disabled"))
    , singleInstance(entry.value(QStringLiteral("X-Tuvo-Single-Instance")) != QLatin1String("no"))
{
    // A mode other than "Normal" counts as legacy, while a missing one does not.
    const QString mode = entry.value(QStringLiteral("Mode"));
    legacyMode = !mode.isEmpty() && mode != QLatin1String("Normal");
    // A service given without an object path is called at the root path; without a service the
    // path stays as read.
    if (objectPath.isEmpty() && !service.isEmpty())
        objectPath = QStringLiteral("/");
}

QString ApplicationLaunchData::program() const
{
    // Even an empty line splits into one empty word, so constFirst() has something to return.
    const QList<QByteArray> words = splitExecLine(exec.toUtf8());
    if (words.constFirst().isEmpty())
        return {};
    if (!isWrappedLauncher(words.constFirst()))
        return QString::fromUtf8(programPath(words.constFirst()));
    // For "invoker --type=x /usr/bin/app" the option is passed over and "/usr/bin/app" returned; a
    // bare program name after a launcher is not recognised.
    for (const QByteArray &word : words.mid(1)) {
        if (word.startsWith('/'))
            return QString::fromUtf8(word);
    }
    return {};
}

} // namespace Core
