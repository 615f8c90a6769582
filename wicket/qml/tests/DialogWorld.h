#pragma once

#include "tests/WicketWorld.h"

#include <QByteArray>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>
#include <memory>

namespace DialogTest {

/// A QML property of the object.
QVariant read(QObject *object, const char *name);

/// Where the dialog looks for page files: the toolkit's QML import folder.
QString importsFolder();
/// The file of page `name` in the method folder `method` below the import folder.
QString methodPage(const QString &method, const QString &name);
/// The file of one of the module's own pages.
QString builtinPage(const QString &name);

/// A test of the QML module with the daemon's stand-in, in a mount namespace whose overlays let it
/// install the module's own pages, method pages, catalogues and a user of its own (uid 1000,
/// "dialog-tester") into the system's folders.
class DialogFixture : public WicketTest::WicketdFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Copies a page of the test's fixtures (tests/pages/<method>/<file>) into the method's folder.
    static void installPage(const QString &method, const QString &file);
    /// An engine that imports the modules of the build tree, as a screen would import them.
    static std::unique_ptr<QQmlEngine> newEngine();
    /// Creates the QML document's root object; fails the test (and gives none) on errors.
    static std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml);

    /// An AuthUiClient of the test's engine for the user, once the stand-in has its registration.
    std::unique_ptr<QObject> registeredDialog(uint uid = 1000);
    /// Has the stand-in send the steps to the dialog and waits until the dialog has shown them.
    void sendSteps(QObject *dialog, const QVariantList &steps);

    static QObject *part(QObject *dialog, const char *name);
    /// The file of the component a part shows, empty for none.
    static QString pageOf(QObject *part);

    std::unique_ptr<QQmlEngine> engine;
};

} // namespace DialogTest
