/*
 * Runs the QML import validator on small documents and compares the exact text it logs. A test
 * places a document at a package path, offers that path to the validator and, where the rule
 * concerns the whole package, finishes the run. Imports collected from one file stay in the
 * validator for later files, and the logger's flags carry facts between the file checks and the
 * final check. Tests therefore use a new run wherever earlier imports must not count.
 */
#include "validator/QmlImports.h"

#include "validator/tests/ValidationRoot.h"
#include "validator/tests/ValidatorRun.h"

#include <gtest/gtest.h>

using TestSupport::ValidatorRun;
using Validator::Logger;

namespace {

const std::string kQmlName = "org.example.app";
// Built from the constant above, so the order of these definitions matters: objects in one source
// file are initialized from top to bottom.
const std::string kQml = "/usr/share/" + kQmlName + "/qml/";
const std::string kMainQml = kQml + "pages/Main.qml";
const std::string kKvardaWarning =
    "(WARNING)\t[desktop] X-Tuvo-Application-Type should be kvarda-qt5 for apps importing Kestrane.Kvarda in QML\n";

// Errors have two tabs after the label and warnings one; the output is compared as a whole string,
// so the tabs count.
std::string qmlNotAllowed(const std::string &key)
{
    return "(ERROR)\t\t[" + key + "] Import is not allowed\n";
}

std::string unstable(const std::string &key)
{
    return "(WARNING)\t[" + key + "] Import is unstable or deprecated\n";
}

class QmlImportsTest : public testing::Test {
protected:
    using Run = ValidatorRun<Validator::QmlImports>;

    TestSupport::ValidationRoot m_root;
};

TEST_F(QmlImportsTest, TakesFilesEndingInQml)
{
    // The local path does not exist, so the answer can rest only on the package path. The ending
    // is case-sensitive and includes the dot: ".qml" is taken, "qml" is not.
    Run run(kQmlName, "noarch", {});
    for (const char *path : {"/usr/share/a/Main.qml", ".qml", "/x/.qml"})
        EXPECT_TRUE(run.validator.accepts(path, "/nowhere")) << path;
    for (const char *path : {"/usr/share/a/Main.QML", "/usr/share/a/Main.qml.bak", "qml", "/usr/share/a/qml"})
        EXPECT_FALSE(run.validator.accepts(path, "/nowhere")) << path;
}

TEST_F(QmlImportsTest, ChecksEachImportAgainstTheProfileRules)
{
    // The version is part of the key that the rules look up: "QtQuick 2.6" passes while "QtQuick
    // 2.7" and a bare "QtQuick" are refused. A module under the application's own name passes. A
    // quoted relative directory prints nothing whether or not the package holds it; a quoted
    // absolute one is an error.
    const struct {
        const char *document;
        std::vector<std::string> packagePaths;
        std::string printed;
    } cases[] = {
        {"import QtQuick 2.6\nimport QtQuick.Window 2.2 as W\nItem {\n", {}, ""},
        {"import QtQuick\n", {}, qmlNotAllowed("QtQuick")},
        {"import QtQuick 2.7\n", {}, qmlNotAllowed("QtQuick 2.7")},
        {"import Talvor.Controls 1.0\n", {}, unstable("Talvor.Controls 1.0")},
        {"import QtWebEngine 1.1\n", {}, unstable("QtWebEngine 1.1")},
        {"import Kestrane.Kvarda 1.1\n", {}, qmlNotAllowed("Kestrane.Kvarda 1.1")},
        {"import org.kde.bluezqt\n", {}, qmlNotAllowed("org.kde.bluezqt")},
        {"import org.example.app.Widgets 1.0\nimport Widgets\n", {}, ""},
        {"import \"/usr/lib/qml/Foo\"\n", {}, qmlNotAllowed("\"/usr/lib/qml/Foo\"")},
        // A version after the quotes must not hide an absolute path.
        {"import \"/opt/x\" 1.0\n", {}, qmlNotAllowed("\"/opt/x\" 1.0")},
        {"import \"../components\"\n", {kQml + "components"}, ""},
        {"import \"../components\"\n", {}, ""},
        {"import \"../../../../opt/components\"\n", {"/opt/components"}, ""},
        {"import \".\"\nimport \"\"\n", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        // Each case gets its own run, since imports left over from the case before would be
        // checked again.
        Run run(kQmlName, "noarch", c.packagePaths);
        run.place(kMainQml, c.document);
        EXPECT_EQ(run.offer(kMainQml), c.printed);
        // This holds for "Kestrane.Kvarda 1.1" too: an import that is refused does not count as
        // use of the toolkit.
        EXPECT_FALSE(run.flag(Logger::KvardaImported));
    }
}

TEST_F(QmlImportsTest, FileThatCannotBeReadAddsNothing)
{
    Run run(kQmlName, "noarch", {});
    // No document was placed at this path, so the validator takes the file but finds nothing to
    // read.
    EXPECT_EQ(run.offer(kMainQml), "");
    EXPECT_EQ(run.finish(), "");
}

TEST_F(QmlImportsTest, ImportsOfEarlierFilesCountForEveryLaterFile)
{
    Run run(kQmlName, "noarch", {});
    run.place(kQml + "First.qml", "import QtQuick 2.7\nimport \"/abs\"\n");
    run.place(kQml + "Second.qml", "import QtQuick 2.6\n");
    // The messages come in key order, not document order: the quote character sorts before Q.
    EXPECT_EQ(run.offer(kQml + "First.qml"), qmlNotAllowed("\"/abs\"") + qmlNotAllowed("QtQuick 2.7"));
    // Clears the error left by the first file, so the status checked below can come only from the
    // second.
    run.logger->resetStatus();

    // The second document is valid by itself and prints nothing, yet the error status returns
    // because the refused imports of the first are still held.
    EXPECT_EQ(run.offer(kQml + "Second.qml"), "");
    EXPECT_TRUE(run.logger->hasErrors());
}

TEST_F(QmlImportsTest, ToolkitImportNeedsTheToolkitApplicationType)
{
    const struct {
        const char *document;
        bool kvardaType;
        bool imported;
        std::string finished;
    } cases[] = {
        {"import Kestrane.Kvarda 1.0\n", false, true, kKvardaWarning},
        {"import QtQuick 2.0; import Kestrane.Kvarda 1.0\n", true, true, ""},
        {"import Kestrane.Kvarda\n", false, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        Run run(kQmlName, "noarch", {});
        run.place(kMainQml, c.document);
        run.offer(kMainQml);
        // The application type is set after the file was offered, which shows that the two flags
        // are compared only in finish.
        run.logger->setFlag(Logger::KvardaApplicationType, c.kvardaType);
        EXPECT_EQ(run.flag(Logger::KvardaImported), c.imported);
        EXPECT_EQ(run.finish(), c.finished);
    }
}

TEST_F(QmlImportsTest, ToolkitImportedByABinaryAlsoNeedsTheType)
{
    Run run(kQmlName, "noarch", {});
    // No QML file is offered here, so the warning comes from the flag alone, whoever set it.
    run.logger->setFlag(Logger::KvardaImported, true);
    EXPECT_EQ(run.finish(), kKvardaWarning);
}

} // namespace
