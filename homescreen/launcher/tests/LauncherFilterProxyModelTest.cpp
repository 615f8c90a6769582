/*
 * Tries the launcher's search filter over a model of four applications read from desktop files in
 * a temporary folder. The tests set a pattern, an entry type or a source model and compare the
 * titles that the filter then lists, in order.
 */
#include "LauncherFilterProxyModel.h"
#include "GridNames.h"
#include "LauncherGridModelItem.h"
#include "support/TempDir.h"

#include <QSignalSpy>
#include <didizurodud-uz5/LauncherItem.h>
#include <gtest/gtest.h>

namespace {

class LauncherFilterProxyModelTest : public testing::Test {
protected:
    LauncherFilterProxyModelTest() { filter.setSourceModel(&applications); }

    /// The folder of the applications the filter is tried on.
    static QStringList writeApplications(const TestSupport::TempDir &dir)
    {
        for (const char *title : {"Terminal", "Notes", "Calc a.*", "abc"})
            dir.write(std::string("apps/") + title + ".desktop",
                      std::string("[Desktop Entry]\nType=Application\nName=") + title + "\nExec=true\n");
        return {QString::fromStdString((dir / "apps").string())};
    }

    // Reads the rows through the filter's own index and data, so the result is what a view would
    // get.
    QStringList shown() const
    {
        QStringList titles;
        for (int row = 0; row < filter.rowCount(); ++row)
            titles.append(gridEntryName(filter.data(filter.index(row, 0), Qt::DisplayRole).value<QObject *>()));
        return titles;
    }

    // Searches the source model, so an application that the filter leaves out is found too; null
    // when no title matches.
    LauncherItem *item(const QString &title) const
    {
        for (QObject *object : applications.getList()) {
            auto *item = qobject_cast<LauncherItem *>(object);
            if (item->title() == title)
                return item;
        }
        return nullptr;
    }

    TestSupport::TempDir dir{"launcher-filter"};
    // Stands after dir, which has to exist when writeApplications fills it, and before filter, so
    // that the filter is destroyed while its source still lives.
    LauncherModel applications{writeApplications(dir), nullptr};
    LauncherFilterProxyModel filter;
};

TEST_F(LauncherFilterProxyModelTest, MatchesApplicationTitlesAsPlainText)
{
    QSignalSpy counts(&filter, &LauncherFilterProxyModel::countChanged);
    EXPECT_EQ(filter.count(), 0) << "an empty pattern shows nothing";

    // Read as a regular expression, "a.*" would also match "abc" and "Terminal".
    filter.setPattern(QStringLiteral("a.*"));
    EXPECT_EQ(shown(), QStringList{"Calc a.*"});
    EXPECT_EQ(filter.count(), 1);
    EXPECT_GT(counts.size(), 0);

    filter.setPattern(QStringLiteral("term"));
    EXPECT_EQ(filter.count(), 0) << "case-sensitive unless QML says otherwise";
    filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
    EXPECT_EQ(shown(), QStringList{"Terminal"});

    item(QStringLiteral("Terminal"))->setIsHidden(true);
    // The comparison still ignores case here, so only the hidden flag keeps "Terminal" out.
    filter.setPattern(QStringLiteral("TERM"));
    EXPECT_EQ(filter.count(), 0) << "hidden applications never match";
}

TEST_F(LauncherFilterProxyModelTest, FilterByChoosesFoldersOrApplicationsFromTheNextChangeOn)
{
    QSignalSpy filterBy(&filter, &LauncherFilterProxyModel::filterByChanged);
    filter.setPattern(QStringLiteral("o"));
    EXPECT_EQ(shown(), QStringList{"Notes"});

    filter.setFilterBy(LauncherModel::Folder);
    filter.setFilterBy(LauncherModel::Folder);
    EXPECT_EQ(filterBy.size(), 1);
    EXPECT_EQ(shown(), QStringList{"Notes"}) << "the rows stay until the pattern changes";
    // "Notes" contains this pattern, so the type alone excludes it.
    filter.setPattern(QStringLiteral("N"));
    EXPECT_EQ(filter.count(), 0) << "no application is a folder";

    LauncherGridModelItem grid;
    grid.addItem(item(QStringLiteral("Notes")));
    // Index 1 is the end of the one-entry list: the folder is appended empty and Notes stays
    // beside it.
    grid.createFolder(1, QStringLiteral("Networking"));
    filter.setSourceModel(&grid);
    EXPECT_EQ(shown(), QStringList{"[Networking]"});
    filter.setFilterBy(LauncherModel::Application);
    // Only the folder's title contains "Net", and folders are no longer asked for.
    filter.setPattern(QStringLiteral("Net"));
    EXPECT_EQ(filter.count(), 0);
}

} // namespace
