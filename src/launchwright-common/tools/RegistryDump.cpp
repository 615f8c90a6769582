// lw-registry-dump: what the application registry reads from the desktop files of the XDG data
// directories (and the packages under LAUNCHWRIGHT_ROOTFS), for developers checking their files.
#include "Core/ApplicationRegistry.h"
#include "Core/Manifest.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QUrl>

namespace {

// Printed to stdout with exit code 0 for --help, and to stderr with exit code 2 by usageError. The
// options named here must match those that main compares.
const char *const usage =
    "usage: lw-registry-dump                      every application with its launch data, tasks and intents\n"
    "       lw-registry-dump --uri URL [--ignore-hosts H,..] [--ignore-schemes S,..]\n"
    "                                             the handlers of URL in lookup order and its default\n"
    "       lw-registry-dump --set-default URL ID  make ID the default handler of URL's type\n"
    "       lw-registry-dump --remove-defaults ID  remove ID as default handler of every type\n";

// One stream, created on first use, serves all normal output, so pieces written by different
// functions stay in order. What is still buffered gets written when the stream is destroyed at
// exit.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// The quotes keep items apart even if one contains a space or comma: a and b become "a", "b". An
// empty list gives an empty string.
QString quotedList(const QStringList &items)
{
    QStringList quoted;
    for (const QString &item : items)
        quoted.append(QLatin1Char('"') + item + QLatin1Char('"'));
    return quoted.join(QStringLiteral(", "));
}

// Prints one block per application, with the id at the margin, its data indented by two spaces and
// the details of a task by four. The tests search for several of these labels in this order, so
// rewording or moving them means changing the tests too.
void printApplication(const Core::ApplicationRegistry &registry, const QString &id)
{
    const Core::ApplicationId applicationId(id);
    const Core::ApplicationLaunchData &launch = registry.launchData(applicationId);
    const auto &nameAndIcon = registry.nameAndIcon(applicationId);
    out() << id << '\n'
          << "  desktop file: " << registry.desktopFile(applicationId) << '\n'
          << "  name: " << nameAndIcon.first << "  icon: " << nameAndIcon.second << '\n'
          << "  exec: " << launch.exec << '\n'
          << "  exec (D-Bus): " << launch.execDBus << '\n'
          << "  D-Bus service: " << launch.service << "  object path: " << launch.objectPath
          << "  method: " << launch.method << "  fixed arguments: " << launch.fixedArgs << '\n'
          << "  data directory: " << launch.dataDirectory << '\n'
          << "  sandboxing: " << yesNo(launch.sandboxing) << "  single instance: " << yesNo(launch.singleInstance)
          << "  legacy mode: " << yesNo(launch.legacyMode) << '\n'
          << "  intents: " << quotedList(registry.intents(applicationId)) << '\n';
    const auto tasks = registry.tasks(applicationId);
    for (const auto &task : tasks) {
        out() << "  task " << task.id.taskName().toString() << " (" << task.id.toString() << ")\n"
              << "    type: " << task.type << "  exec: " << task.exec << '\n'
              << "    permissions: " << quotedList(task.permissions) << '\n'
              << "    conditions: " << quotedList(task.conditions) << '\n';
    }
    out() << "  certificate id: " << registry.certificateId(applicationId) << '\n'
          << "  manifest: " << (registry.manifest(applicationId).isValid() ? "valid" : "none") << '\n'
          << "  background media policy: " << registry.backgroundMediaPolicy(applicationId) << '\n';
}

// An empty registry prints nothing and still counts as success.
int dumpAll(const Core::ApplicationRegistry &registry)
{
    const QStringList ids = registry.applicationIds();
    for (const QString &id : ids)
        printApplication(registry, id);
    return 0;
}

int showUri(const Core::ApplicationRegistry &registry, const QUrl &url, const Core::HandlerFilters &filters)
{
    out() << "handlers for " << url.toString() << ":\n";
    const QStringList handlers = registry.handlersForUri(url, filters);
    for (const QString &handler : handlers)
        out() << "  " << handler << '\n';
    // The default is looked up without the filters, so it can name an application that they kept
    // out of the list above.
    const QString defaultHandler = registry.defaultHandlerForUrl(url);
    out() << "default handler: " << (defaultHandler.isEmpty() ? QStringLiteral("(none)") : defaultHandler) << '\n';
    return 0;
}

int setDefault(Core::ApplicationRegistry &registry, const QUrl &url, const Core::ApplicationId &applicationId)
{
    // An empty desktop file path means that the registry does not know the id. Stopping here
    // leaves the stored defaults untouched.
    if (registry.desktopFile(applicationId).isEmpty()) {
        QTextStream(stderr) << "lw-registry-dump: no registered application " << applicationId.toString() << '\n';
        return 1;
    }
    registry.setDefaultHandlerForUri(url, applicationId);
    // Asks the registry again instead of repeating the id, so the line shows what a lookup now
    // returns.
    out() << "default handler of " << url.toString() << ": " << registry.defaultHandlerForUrl(url) << '\n';
    return 0;
}

// Exit code 2 keeps wrong usage apart from 1, which setDefault returns for an unknown application.
int usageError()
{
    QTextStream(stderr) << usage;
    return 2;
}

} // namespace

// The first argument picks the command. Each branch that reads further arguments checks their
// number first, which keeps the indexes in range; whatever matches no branch ends in usageError.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    // The reference is not const because --set-default and --remove-defaults change the registry's
    // defaults.
    Core::ApplicationRegistry &registry = *Core::ApplicationRegistry::instance();

    if (args.isEmpty())
        return dumpAll(registry);
    const QString &command = args.first();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        out() << usage;
        return 0;
    }
    // Filters come as pairs of name and value after the command and the URL, so a valid count is
    // even: "--uri URL --ignore-hosts a,b" has 4 arguments. Leaving out the value gives 3 and a
    // usage error, so args.at(i + 1) below always exists.
    if (command == QLatin1String("--uri") && args.size() >= 2 && args.size() % 2 == 0) {
        Core::HandlerFilters filters;
        for (int i = 2; i < args.size(); i += 2) {
            // Empty parts are dropped, so "a,,b," gives a and b. Repeating an option adds to its
            // list instead of replacing it.
            const QStringList values = args.at(i + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (args.at(i) == QLatin1String("--ignore-hosts"))
                filters.ignoreHosts += values;
            else if (args.at(i) == QLatin1String("--ignore-schemes"))
                filters.ignoreSchemes += values;
            else
                return usageError();
        }
        return showUri(registry, QUrl(args.at(1)), filters);
    }
    if (command == QLatin1String("--set-default") && args.size() == 3)
        return setDefault(registry, QUrl(args.at(1)), Core::ApplicationId(args.at(2)));
    if (command == QLatin1String("--remove-defaults") && args.size() == 2) {
        // Takes the id without the check that setDefault makes, and returns 0 whether or not such
        // an application is registered.
        registry.removeDefaultHandlers(Core::ApplicationId(args.at(1)));
        return 0;
    }
    return usageError();
}
