// Timed from the first registry call to the answer, so that only the registry's own work counts:
// prints the microseconds taken and the number of handlers found.
#include "Core/ApplicationRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QUrl url(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("https://example.org/a/b"));
    QElapsedTimer timer;
    timer.start();
    const Core::ApplicationRegistry registry;
    const QStringList handlers = registry.handlersForUri(url);
    const qint64 elapsed = timer.nsecsElapsed() / 1000;
    std::printf("%lld %d\n", static_cast<long long>(elapsed), static_cast<int>(handlers.size()));
    return 0;
}
