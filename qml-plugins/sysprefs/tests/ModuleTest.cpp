/*
 * Loads the com.vinta.settings.system module into a QML engine and checks what documents importing
 * it receive. The first suite creates the types from small inline documents and compares the
 * identity and ownership of the singleton. The second puts overlays over system folders, fills
 * them with known files and then creates the objects, so the types are exercised with the paths
 * they use by default. The files have to be written before the QML object is created, because some
 * values are read while the document is being built.
 */
#include "EventsWidgetsModel.h"
#include "SysPrefsFixtures.h"
#include "support/DconfSession.h"

#include <QQmlProperty>
#include <gtest/gtest.h>

namespace {

using SysPrefsTests::createQml;
using SysPrefsTests::qmlEngine;

using SysPrefsTests::dconf;

TEST(SysPrefsModuleTest, RegistersItsTypesAndTheReaderSingleton)
{
    dconf();
    auto engine = qmlEngine();
    for (const char *type : {"RepositoryRefresh", "BluetoothInfo", "EventsWidgetsModel", "TitlesView", "ModemFeatures",
                             "TermsOfUseManager", "PackageModel", "AttributionModel", "SectionLoader", "Flashlight",
                             "SleeveInfo", "UserdataConf", "PermissionsManager", "LocationConfiguration"}) {
        std::unique_ptr<QObject> object =
            createQml(*engine, QByteArray("import com.vinta.settings.system 1.0\n") + type + " {}");
        // An expectation, not an assertion, so one type that fails to create does not hide the
        // result of those after it.
        EXPECT_TRUE(object) << type;
    }
    std::unique_ptr<QObject> modem = createQml(*engine, "import com.vinta.settings.system 1.0\nModemFeatures {}");
    // The module carries its own copy of the classes: they are told by name.
    ASSERT_TRUE(modem);
    // The QML name ModemFeatures and the C++ class name ModemFeatureReader differ, so this pins
    // the mapping between the two.
    EXPECT_STREQ(modem->metaObject()->className(), "ModemFeatureReader");

    // A singleton cannot be created as an element, so a property carries it out to C++. Both
    // documents share one engine because QML keeps a singleton instance per engine.
    const QByteArray document = "import QtQml 2.2\nimport com.vinta.settings.system 1.0\n"
                                "QtObject { property QtObject reader: TextFileReader }";
    std::unique_ptr<QObject> first = createQml(*engine, document);
    std::unique_ptr<QObject> second = createQml(*engine, document);
    ASSERT_TRUE(first && second);
    auto *reader = first->property("reader").value<QObject *>();
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->metaObject()->className(), "TextFileReader");
    EXPECT_EQ(second->property("reader").value<QObject *>(), reader);
    // The engine owns the singleton, so this raw pointer must not be deleted here and is valid no
    // longer than the engine.
    EXPECT_EQ(QQmlEngine::objectOwnership(reader), QQmlEngine::JavaScriptOwnership);

    // Using the singleton as an element is an error in the document, which makes create() return
    // null.
    QQmlComponent refused(engine.get());
    refused.setData("import com.vinta.settings.system 1.0\nTextFileReader {}", QUrl());
    std::unique_ptr<QObject> made(refused.create());
    EXPECT_FALSE(made);
}

class SysPrefsSystemFilesTest : public SysPrefsTests::SystemPathsTest {
protected:
    void SetUp() override
    {
        // Leaves before the writes when the overlay is not in place, so they do not land in the
        // real folders.
        if (!overlay({"/usr/share", "/var/lib", "/etc"}))
            return;
        // Drops any stored choice of widgets, so that "enabled" follows default_enabled from the
        // JSON file.
        dconf().dconf({"reset", EventsWidgetsModel::EnabledWidgetsKey});
        writeSystemFile("/var/lib/bluetooth/board-address", "DE:AD:BE:EF:00:01\n");
        writeSystemFile("/usr/share/modem-software/features.ini", "variant=cn-lte\n");
        writeSystemFile("/usr/share/vinta-settings/platform-eula/talvor_termsofuse-en.txt", "Terms\nBody\n");
        // The content does not matter: the presence of this empty file is enough to turn "enabled"
        // of RepositoryRefresh true.
        writeSystemFile("/etc/kestraneos-emulator", "");
    }
};

TEST_F(SysPrefsSystemFilesTest, ReadersReadTheSystemFiles)
{
    auto engine = qmlEngine();
    std::unique_ptr<QObject> page = createQml(*engine, R"(import QtQml 2.2
import com.vinta.settings.system 1.0
QtObject {
    property QtObject bluetooth: BluetoothInfo {}
    property QtObject modem: ModemFeatures {}
    property QtObject refresh: RepositoryRefresh {}
    property QtObject terms: TermsOfUseManager { id: terms }
    property var platformTerms: terms.platformTermsOfUse("fi_FI")
})");
    ASSERT_TRUE(page);
    auto object = [&](const char *name) { return page->property(name).value<QObject *>(); };
    EXPECT_EQ(object("bluetooth")->property("adapterAddress").toString(), "de:ad:be:ef:00:01");
    EXPECT_EQ(object("modem")->property("variant").toString(), "cn-lte");
    EXPECT_TRUE(object("refresh")->property("enabled").toBool());
    // There is no Finnish file, so fi_FI ends at the English one: its first line becomes the title
    // and the rest the body.
    EXPECT_EQ(QQmlProperty::read(page.get(), "platformTerms").toStringList(), (QStringList{"Terms", "Body"}));
}

TEST_F(SysPrefsSystemFilesTest, EventsWidgetsAreReadOnceTheEngineCompletesTheModel)
{
    writeSystemFile("/usr/share/ru.talvoros.homescreen.eventsview/eventswidgets/clock.json",
                    R"({"widgets": [{"path": "/clock", "title": "Clock", "default_enabled": true}]})");
    auto engine = qmlEngine();
    std::unique_ptr<QObject> object = createQml(*engine, "import com.vinta.settings.system 1.0\nEventsWidgetsModel {}");
    auto *model = qobject_cast<QAbstractItemModel *>(object.get());
    ASSERT_NE(model, nullptr);
    // No load call comes before this: the rows have to be there as soon as creation returns.
    EXPECT_EQ(SysPrefsTests::roleColumn(*model, "title"), QStringList{"Clock"});
    EXPECT_EQ(SysPrefsTests::roleColumn(*model, "enabled"), QStringList{"true"});
}

} // namespace
