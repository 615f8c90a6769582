/*
 * Checks how the QML type SectionLoader finds JSON descriptors below a folder and turns them into
 * ordered rows of item and page paths. Each test lays out a "sections" folder, then calls load(),
 * which creates the type with its path already set, and reads the roles straight away. The files
 * therefore have to be in place before load(). Bad descriptors are checked by the warnings they
 * log as well as by their absence from the rows.
 */
#include "Core/tests/MessageLog.h"
#include "SysPrefsFixtures.h"

#include <QAbstractListModel>
#include <gtest/gtest.h>

namespace {

using SysPrefsTests::Folder;
using SysPrefsTests::roleColumn;

class SectionLoaderTest : public testing::Test {
protected:
    std::unique_ptr<QAbstractItemModel> load()
    {
        // The path goes unescaped into a QML string literal, so the folder's name must not contain
        // quotes or backslashes.
        std::unique_ptr<QObject> object =
            SysPrefsTests::createQml(*engine, "import com.vinta.settings.system 1.0\nSectionLoader { path: \"" +
                                                  folder.file("sections").toUtf8() + "\" }");
        auto *model = qobject_cast<QAbstractItemModel *>(object.get());
        if (!model)
            return nullptr;
        // The returned pointer takes over the same object, so the first owner has to let go of it.
        object.release();
        return std::unique_ptr<QAbstractItemModel>(model);
    }

    Folder folder;
    std::unique_ptr<QQmlEngine> engine = SysPrefsTests::qmlEngine();
};

TEST_F(SectionLoaderTest, ListsTheDescriptorsOfSubfoldersByOrder)
{
    folder.write("sections/network/section.json", R"({"item": "Item.qml", "page": "/abs/Page.qml", "order": 20})");
    // The extension is matched without regard to case, and one folder may hold several
    // descriptors.
    folder.write("sections/network/second.JSON", R"({"item": "Second.qml", "page": "SecondPage.qml", "order": 10})");
    folder.write("sections/about/about.json", R"({"item": "About.qml", "page": "AboutPage.qml", "order": 2.5})");
    // The order is a string here and still counts as 3: the row comes after 2.5 and before 10.
    // Read as 0, it would come first.
    folder.write("sections/display/display.json",
                 R"({"item": "Display.qml", "page": "DisplayPage.qml", "order": "3"})");
    // From here on nothing may become a row: a file directly in the top folder, a hidden folder, a
    // hidden file, a second level of folders and another extension.
    folder.write("sections/top-level.json", R"({"item": "Top.qml", "page": "TopPage.qml"})");
    folder.write("sections/.hidden/hidden.json", R"({"item": "Hidden.qml", "page": "HiddenPage.qml"})");
    folder.write("sections/network/.hidden.json", R"({"item": "Hidden.qml", "page": "HiddenPage.qml"})");
    folder.write("sections/network/deeper/deep.json", R"({"item": "Deep.qml", "page": "DeepPage.qml"})");
    folder.write("sections/network/notes.txt", "not a descriptor");

    auto model = load();
    ASSERT_TRUE(model);
    const QString sections = folder.file("sections");
    // The orders are 2.5, 3, 10 and 20. Relative paths are resolved against the folder of their
    // descriptor, while the absolute page path is kept as it is.
    EXPECT_EQ(roleColumn(*model, "itemPath"),
              (QStringList{sections + "/about/About.qml", sections + "/display/Display.qml",
                           sections + "/network/Second.qml", sections + "/network/Item.qml"}));
    EXPECT_EQ(roleColumn(*model, "pagePath"),
              (QStringList{sections + "/about/AboutPage.qml", sections + "/display/DisplayPage.qml",
                           sections + "/network/SecondPage.qml", "/abs/Page.qml"}));
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model->data(model->index(4, 0), model->roleNames().key("itemPath")).isValid());

    // Changing a file does not touch the rows; they stay until the path is set again.
    folder.write("sections/about/about.json", R"({"item": "About.qml", "page": "AboutPage.qml", "order": 30})");
    EXPECT_EQ(roleColumn(*model, "itemPath").last(), sections + "/network/Item.qml");
    // Setting the path to the value it already has must read the folder again. The order of 30
    // then puts about behind the network item with 20.
    model->setProperty("path", sections);
    EXPECT_EQ(roleColumn(*model, "itemPath").last(), sections + "/about/About.qml");
}

TEST_F(SectionLoaderTest, SkipsBadDescriptorsWithOneWarningEach)
{
    folder.write("sections/a/no-page.json", R"({"item": "Item.qml"})");
    // Both paths are missing, but one warning is logged: the item is reported and the page is not.
    folder.write("sections/b/nothing.json", R"({"order": 1})");
    // The outer array is valid JSON, so this counts as a missing item path and not as a parse
    // error.
    folder.write("sections/c/array.json", R"([{"item": "Item.qml", "page": "Page.qml"}])");
    folder.write("sections/d/broken.json", R"({"item": )");
    folder.write("sections/e/empty-item.json", R"({"item": "", "page": "Page.qml"})");
    // Has no order and is listed all the same.
    folder.write("sections/f/good.json", R"({"item": "Item.qml", "page": "Page.qml"})");

    MessageLog log;
    auto model = load();
    ASSERT_TRUE(model);
    EXPECT_EQ(roleColumn(*model, "itemPath"), QStringList{folder.file("sections") + "/f/Item.qml"});
    // The warnings follow the folders a to e, so their order is part of the check.
    EXPECT_EQ(log.lines(),
              (QStringList{"Json file contains no relativePagePath", "Json file contains no relativeItemPath",
                           "Json file contains no relativeItemPath",
                           "Can't parse json file \"" + folder.file("sections/d/broken.json") + "\"",
                           "Json file contains no relativeItemPath"}));
}

TEST_F(SectionLoaderTest, AMissingFolderGivesNoSections)
{
    // Nothing was written, so the folder does not exist; the object is still created, with no
    // rows.
    auto model = load();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->rowCount(), 0);
}

} // namespace
