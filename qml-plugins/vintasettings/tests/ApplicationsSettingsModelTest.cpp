/*
 * Runs ApplicationsSettingsModel over a real LauncherFolderModel and a PluginRegistry, both fed
 * from temporary folders, and checks which applications it lists and what the roles answer. The
 * fixture clears the settings, writes the entries and desktop files, and only then builds the
 * launcher and stores the mask list; model() connects a fresh model to them and completes it. The
 * tests then change the launcher, the mask list or the registry and look at the rows again.
 */
#include "ApplicationsSettingsModel.h"
#include "ApplicationItem.h"
#include "PluginRegistry.h"
#include "SettingsSession.h"

#include <QSignalSpy>
#include <didizurodud-uz5/LauncherFolderModel.h>
#include <didizurodud-uz5/LauncherItem.h>
#include <gtest/gtest.h>
#include <kestrane_access_control.h>
#include <memory>
#include <support/TempDir.h>
#include <unistd.h>

namespace {

using SettingsTests::MessageLog;
using SettingsTests::RegistryFolders;
using SettingsTests::SettingsSession;

const std::string MaskedKey = "/apps/vinta-settings/maskedSettings";

// The launcher's applications: a folder row, the terminal, one masked by path and two others.
class ApplicationsSettingsModelTest : public testing::Test {
protected:
    static void SetUpTestSuite() { SettingsSession::get(); }

    void SetUp() override
    {
        SettingsSession::get().dconf({"reset", "-f", "/apps/vinta-settings/"});
        // Only notes has an entry below the applications section, so SectionRole answers an object
        // for it and nothing for clock.
        folders.writeEntries("applications.json", R"({"entries": [
          {"path": "applications"}, {"path": "applications/notes.desktop", "type": "page"}]})");
        registry = folders.registry();
        for (const char *name : {"notes", "tapterm", "masked", "clock"})
            desktop(name);
        launcher = std::make_unique<LauncherFolderModel>(QString::fromStdString(apps.path().string()), nullptr);
        // The folder takes row 0 and pushes the applications to row 1 and beyond, which the
        // debounce test counts on.
        launcher->insertItem(0, &folder);
        // One mask is a full path, the other a bare file name. Only the full path hides its
        // application: clock still appears in the expected rows.
        SettingsSession::get().dconf({"write", MaskedKey, "['" + path("masked") + "', 'clock.desktop']"});
    }

    std::string path(const std::string &name) const { return (apps / (name + ".desktop")).string(); }

    void desktop(const std::string &name)
    {
        apps.write(name + ".desktop",
                   "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=icon-" + name + "\nExec=/usr/bin/" +
                       name + "\n[X-Application]\nOrganizationName=org.example\n" + "ApplicationName=" + name + "\n");
    }

    // The launcher is set before completion, so the rows are there when this returns. Tests that
    // wait for a later reset pass a short delay.
    std::unique_ptr<ApplicationsSettingsModel> model(int delayMs = 1000)
    {
        auto made = std::make_unique<ApplicationsSettingsModel>(registry.get(), delayMs, nullptr);
        made->setApplications(launcher.get());
        made->componentComplete();
        return made;
    }

    static QStringList column(const ApplicationsSettingsModel &model, int role)
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values.append(model.data(model.index(row), role).toString());
        return values;
    }

    RegistryFolders folders;
    std::unique_ptr<PluginRegistry> registry;
    TestSupport::TempDir apps{"launcher-apps"};
    // Declared before the launcher, which is given its address, so that it is destroyed after the
    // launcher.
    LauncherFolderItem folder;
    std::unique_ptr<LauncherFolderModel> launcher;
};

TEST_F(ApplicationsSettingsModelTest, ListsTheLauncherApplicationsWithTheirRoles)
{
    if (kestrane_access_control_hasgroup(geteuid(), "kestrane-system"))
        GTEST_SKIP() << "the test's user is in kestrane-system, which lists the terminal";
    auto applications = model();
    // Five launcher rows come down to two: the folder, the terminal and the application masked by
    // path are left out.
    EXPECT_EQ(column(*applications, ApplicationsSettingsModel::FileIdRole),
              (QStringList{"clock.desktop", "notes.desktop"}));
    EXPECT_EQ(applications->property("count").toInt(), 2);

    const QModelIndex notes = applications->index(1);
    EXPECT_NE(notes.data(ApplicationsSettingsModel::SectionRole).value<QObject *>(), nullptr);
    EXPECT_FALSE(applications->index(0).data(ApplicationsSettingsModel::SectionRole).isValid());
    EXPECT_EQ(notes.data(ApplicationsSettingsModel::FilePathRole).toString().toStdString(), path("notes"));
    EXPECT_EQ(notes.data(ApplicationsSettingsModel::IconIdRole).toString(), "icon-notes");
    // The id joins OrganizationName and ApplicationName with a dot: org.example and notes.
    EXPECT_EQ(notes.data(ApplicationsSettingsModel::ApplicationIdRole).toString(), "org.example.notes");
    EXPECT_TRUE(notes.data(ApplicationsSettingsModel::NotificationsEnabledRole).toBool());
    EXPECT_FALSE(notes.data(ApplicationsSettingsModel::AllowedRole).toBool());
    // Row 2 is one past the last row, so it answers an invalid value.
    EXPECT_FALSE(applications->index(2).data(ApplicationsSettingsModel::NameRole).isValid());
    EXPECT_FALSE(notes.data(Qt::DisplayRole).isValid());
    EXPECT_EQ(applications->roleNames().value(ApplicationsSettingsModel::NotificationsEnabledRole),
              "notificationsEnabled");
    // Qt::UserRole is 256, so this role is the twelfth after it. Callers that use the plain number
    // break if a role is inserted before it.
    EXPECT_EQ(int(ApplicationsSettingsModel::NotificationsEnabledRole), 268);

    EXPECT_EQ(applications->iconOf("notes.desktop"), "icon-notes");
    // The desktop file exists and names an icon, but a masked application is not found.
    EXPECT_EQ(applications->iconOf("masked.desktop"), QString());
    EXPECT_EQ(applications->firstObjectPath().toStdString(), path("clock"));
    auto *item = qobject_cast<ApplicationItem *>(applications->objectForPath(QString::fromStdString(path("notes"))));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->fileId(), "notes.desktop");
}

TEST_F(ApplicationsSettingsModelTest, LauncherAndMaskChangesResetAfterTheDebounce)
{
    auto applications = model(20);
    QSignalSpy counted(applications.get(), &ApplicationsSettingsModel::countChanged);
    // Row 0 is the folder, so both calls remove an application; the second takes the one that
    // moved up to row 1. Both fall within one delay and give a single countChanged.
    launcher->removeItem(1);
    launcher->removeItem(1);
    ASSERT_TRUE(counted.wait(5000));
    EXPECT_EQ(counted.count(), 1);
    EXPECT_EQ(column(*applications, ApplicationsSettingsModel::FileIdRole), QStringList{"notes.desktop"});

    // This replaces the whole list, so masked.desktop is no longer hidden by it. Zero rows
    // therefore also needs that application to be one of the two removed above.
    SettingsSession::get().dconf({"write", MaskedKey, "['" + path("notes") + "']"});
    ASSERT_TRUE(counted.wait(5000));
    EXPECT_EQ(applications->rowCount(), 0);
    EXPECT_EQ(applications->firstObjectPath(), QString());
    EXPECT_EQ(applications->objectForPath(QString::fromStdString(path("notes"))), nullptr);
}

TEST_F(ApplicationsSettingsModelTest, AnObjectOtherThanALauncherModelCountsAsNone)
{
    auto applications = model();
    QSignalSpy changed(applications.get(), &ApplicationsSettingsModel::applicationsChanged);
    QObject other;
    // A QObject of another type is stored as null. That still replaces the launcher, so the signal
    // comes once.
    applications->setApplications(&other);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(applications->applications(), nullptr);
    EXPECT_EQ(applications->rowCount(), 0);
    // The stored value is already null, so this is no change and adds no signal.
    applications->setApplications(nullptr);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ApplicationsSettingsModelTest, WithoutAnApplicationsSectionItLogsAndListsAnyway)
{
    MessageLog log;
    // The new registry must be built after the file is gone and before model(), which hands the
    // model a plain pointer to it.
    folders.removeEntries("applications.json");
    registry = folders.registry();
    auto applications = model();
    EXPECT_EQ(log.count("ApplicationsSettingsModel could not find applications section"), 1);
    EXPECT_EQ(applications->rowCount(), 2);
    // Row 1 is notes, which has a section object when applications.json is present.
    EXPECT_FALSE(applications->index(1).data(ApplicationsSettingsModel::SectionRole).isValid());
}

} // namespace
