#include "Talvor_PinAskerPlugin.h"

#include "PinAsker.h"

#include <QQmlEngine>
#include <qqml.h>

namespace {
const char *const ModuleUri = "ru.talvoros.pinasker";

QObject *pinAsker(QQmlEngine *engine, QJSEngine *)
{
    return new PinAsker(engine);
}
} // namespace

void Talvor_PinAskerPlugin::registerTypes(const char *uri)
{
    // The agent serves one bus name per process: it exists under its own module only.
    if (qstrcmp(uri, ModuleUri) != 0)
        return;
    qmlRegisterSingletonType<PinAsker>(uri, 1, 0, "PinAsker", pinAsker);
}
