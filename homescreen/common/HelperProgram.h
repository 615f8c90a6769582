#pragma once

#include <QQmlEngine>
#include <QString>

#include <functional>

/// What differs between the home screen's helper programs; the start-up is the same for all.
struct HelperProgram {
    /// The program's name: its QML module URI, its folder under /usr/share and its catalogues' name.
    QString name;
    /// Registers the program's QML types under the URI, in the order the scene expects them.
    std::function<void(const char *uri)> registerTypes;
    /// Installs the engineering-English and the locale's catalogue.
    bool translated = false;
    /// Takes the program's name on the session bus; whether it gets it does not matter.
    bool ownsBusName = false;
};

/// Prepares the application, registers the types, loads "/usr/share/<name>/qml/main.qml" and runs
/// the event loop, whose result is returned; a scene without a root object ends it with -1.
int runHelperProgram(int argc, char **argv, const HelperProgram &program);

/// Registers T as a QML singleton made once per engine, with the engine as its parent.
template <typename T>
void registerEngineSingleton(const char *uri, const char *name)
{
    qmlRegisterSingletonType<T>(uri, 1, 0, name,
                                [](QQmlEngine *engine, QJSEngine *) -> QObject * { return new T(engine); });
}
