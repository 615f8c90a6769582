/*
 * Checks what the application registry reports for desktop files and package files written into a
 * scratch tree. The files are written before the registry is built and the answers are then asked
 * for by application id; a file that names no organization is known as "ru.zyl." and its escaped
 * base name. Where warnings matter, a message log is set up before the registry. The last test
 * also changes the files afterwards and lets the event loop deliver the news.
 */
#include "Core/ApplicationRegistry.h"
#include "Core/Manifest.h"

#include "Core/tests/MessageLog.h"
#include "Core/tests/QtPrinters.h"
#include "Core/tests/RegistryFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using Core::ApplicationId;
using Core::ApplicationRegistry;
using Core::ApplicationTaskId;

namespace {

ApplicationId appId(const char *text)
{
    return ApplicationId(QString::fromLatin1(text));
}

// Adds nothing to the shared fixture; it gives these tests their own suite name.
class ApplicationRegistryTest : public RegistryFixture {};

// The five kinds of file here show which ones get an id: one named by its file, one with
// organization and name, one with an organization only, whose id ends in a dot, one that does not
// parse because a key is repeated, and one with another suffix.
TEST_F(ApplicationRegistryTest, NamesApplicationsByOrganizationOrEscapedFileName)
{
    userApp("my-app.desktop", entry());
    systemApp("named.desktop", entry("[X-Application]\nOrganizationName=org.example\nApplicationName=named\n"));
    systemApp("orgonly.desktop", entry("[X-Application]\nOrganizationName=org.example\n"));
    systemApp("broken.desktop", "[Desktop Entry]\nName=a\nName=b\n");
    systemApp("notes.txt", entry());
    // The log has to exist before the registry is built to catch what is reported while the files
    // are read.
    const MessageLog log;
    systemApp("App.DESKTOP", entry());
    const auto registry = makeRegistry();

    EXPECT_EQ(registry->applicationIds(), QStringList({"org.example.", "org.example.named", "ru.zyl.my_2dapp"}));
    // The upper-case suffix is noticed but gives no id, hence a warning; the file with the
    // repeated key is left out without being mentioned.
    EXPECT_TRUE(log.contains("Invalid app ID in \"App.DESKTOP\""));
    EXPECT_FALSE(log.contains("broken.desktop"));
    const QString named = QString::fromStdString((dir / "sys/applications/named.desktop").string());
    EXPECT_EQ(registry->desktopFile(appId("org.example.named")), named);
    EXPECT_EQ(registry->applicationIdForDesktopFile(named).toString(), "org.example.named");
    // An unknown path gives an empty id; none is made up from the file name.
    EXPECT_TRUE(registry->applicationIdForDesktopFile(named + "x").isEmpty());
}

// The user's and the system's "my-app.desktop" lead to the same id. Name, icon and command come
// from the system file, but the handler list names the id once, although both files declare the
// scheme, and ahead of "other".
TEST_F(ApplicationRegistryTest, SystemFileRecordWinsWhileHandlersKeepTheFirstRegistration)
{
    userApp("my-app.desktop", entry("MimeType=x-scheme-handler/s;\n"));
    userApp("other.desktop", entry("MimeType=x-scheme-handler/s;\n"));
    const QString systemFile = systemApp("my-app.desktop", "[Desktop Entry]\nName=System\nIcon=sys\nExec=/usr/bin/sys\n"
                                                           "MimeType=x-scheme-handler/s;\n");
    const auto registry = makeRegistry();

    const ApplicationId id = appId("ru.zyl.my_2dapp");
    EXPECT_EQ(registry->desktopFile(id), systemFile);
    EXPECT_EQ(registry->nameAndIcon(id), ApplicationRegistry::NameAndIcon("System", "sys"));
    EXPECT_EQ(registry->launchData(id).exec, "/usr/bin/sys");
    EXPECT_EQ(registry->handlersForUri(QUrl("s:")), QStringList({"ru.zyl.my_2dapp", "ru.zyl.other"}));
}

// Three files cover the defaults, each setting changed, and near misses that must leave the
// defaults alone.
TEST_F(ApplicationRegistryTest, ReadsLaunchDataWithItsDefaults)
{
    systemApp("plain.desktop", entry());
    // The empty ExecDBus of the first group does not count as a value, so the command is taken
    // from the "X-Kestjail" group.
    systemApp("full.desktop", entry("X-Belvo-Service=org.example.Full\nX-Belvo-Object-Path=/full\n"
                                    "X-Belvo-Method=org.example.Open\nX-Belvo-Fixed-Args=a b\n"
                                    "X-Tuvo-Single-Instance=no\nMode=Compat\n"
                                    "[X-Application]\nExecDBus=\nSandboxing=Disabled\n"
                                    "[X-Kestjail]\nExecDBus=/usr/bin/full --dbus\nDataDirectory=Full\n"));
    // Both groups name a command here and "X-Application" comes first. "No" and "disabled" differ
    // from the accepted "no" and "Disabled" only in case, which is enough for them to have no
    // effect.
    systemApp("loose.desktop", entry("X-Belvo-Service=org.example.Loose\nX-Tuvo-Single-Instance=No\nMode=Normal\n"
                                     "[X-Application]\nExecDBus=/usr/bin/first\nSandboxing=disabled\n"
                                     "[Kestjail]\nExecDBus=/usr/bin/second\n"));
    const auto registry = makeRegistry();

    const auto &plain = registry->launchData(appId("ru.zyl.plain"));
    EXPECT_EQ(plain.exec, "/usr/bin/app");
    // Without a service the object path stays empty; the third application has a service but no
    // path and gets "/".
    EXPECT_TRUE(plain.objectPath.isEmpty());
    EXPECT_TRUE(plain.sandboxing);
    EXPECT_TRUE(plain.singleInstance);
    EXPECT_FALSE(plain.legacyMode);
    EXPECT_FALSE(plain.hasDBusMethod());

    const auto &full = registry->launchData(appId("ru.zyl.full"));
    EXPECT_EQ(full.execDBus, "/usr/bin/full --dbus");
    EXPECT_EQ(full.service, "org.example.Full");
    EXPECT_EQ(full.objectPath, "/full");
    EXPECT_EQ(full.method, "org.example.Open");
    EXPECT_EQ(full.fixedArgs, "a b");
    EXPECT_EQ(full.dataDirectory, "Full");
    EXPECT_FALSE(full.sandboxing);
    EXPECT_FALSE(full.singleInstance);
    EXPECT_TRUE(full.legacyMode);
    EXPECT_TRUE(full.hasDBusMethod());
    EXPECT_FALSE(registry->isSingleInstance(appId("ru.zyl.full")));

    const auto &loose = registry->launchData(appId("ru.zyl.loose"));
    EXPECT_EQ(loose.execDBus, "/usr/bin/first");
    EXPECT_EQ(loose.objectPath, "/");
    EXPECT_TRUE(loose.sandboxing);
    EXPECT_TRUE(loose.singleInstance);
    EXPECT_FALSE(loose.legacyMode);
    EXPECT_FALSE(loose.hasDBusMethod());
}

// A task group is "X-Task" or "X-Service", a space and a name. A name that starts with a digit,
// holds a hyphen or a space, or has 65 letters is refused with a warning.
TEST_F(ApplicationRegistryTest, ReadsTaskGroupsAndWarnsAboutInvalidNames)
{
    const std::string longName(65, 'a');
    systemApp("app.desktop",
              entry("[X-Task sync]\nType=sync\nExec=/usr/bin/app --sync\nPermissions=Internet;Location\n"
                    "Conditions=Network;Charging\n"
                    "[X-Service upload]\nType=sync\n"
                    "[X-Task 1sync]\nType=sync\n[X-Task my-task]\nType=sync\n[X-Task my task]\nType=sync\n"
                    "[X-Task " +
                    longName +
                    "]\nType=sync\n"
                    "[X-Task ]\nType=sync\n[X-Tasks x]\nType=sync\n[X-Taskx]\nType=sync\n"
                    "[X-Service sync]\nType=push\n"));
    systemApp("other.desktop", entry("[X-Task beta]\nType=sync\n"));
    const MessageLog log;
    const auto registry = makeRegistry();

    // The call to c_str() gives all entries the type const char *; a std::string among them would
    // leave the list without a common type.
    for (const std::string name : {"1sync", "my-task", "my task", longName.c_str()})
        EXPECT_TRUE(log.contains(QStringLiteral("Invalid task name: \"%1\"").arg(QString::fromStdString(name))))
            << name;
    // Exactly four: a group with no name, "X-Tasks x" and "X-Taskx" are passed over without this
    // warning, and the size check below shows that they add no task.
    EXPECT_EQ(log.lines().filter("Invalid task name").size(), 4);

    const auto tasks = registry->tasks(appId("ru.zyl.app"));
    ASSERT_EQ(tasks.size(), 2);
    // A later group of the same name replaces the earlier one, whatever its kind.
    EXPECT_EQ(tasks[0].id.toString(), "ru.zyl.app.task_sync");
    EXPECT_EQ(tasks[0].type, "push");
    // The replacing group has no Exec, so the application's own command is used; nothing is
    // carried over from the "--sync" of the group it replaced.
    EXPECT_EQ(tasks[0].exec, "/usr/bin/app");
    EXPECT_EQ(tasks[1].id.toString(), "ru.zyl.app.task_upload");
    EXPECT_EQ(tasks[1].exec, "/usr/bin/app");

    const auto &upload = registry->taskInfo(ApplicationTaskId(QStringLiteral("ru.zyl.app.task_upload")));
    EXPECT_EQ(upload.type, "sync");
    // An unknown task, or a task of an unknown application, gives a record whose id is invalid, so
    // callers have to test the id.
    EXPECT_FALSE(registry->taskInfo(ApplicationTaskId(QStringLiteral("ru.zyl.app.task_none"))).id.isValid());
    EXPECT_FALSE(registry->taskInfo(ApplicationTaskId(QStringLiteral("ru.zyl.none.task_sync"))).id.isValid());

    // The search spans applications. The "sync" task of the first one is missing because its type
    // is now "push".
    QStringList syncTasks;
    for (const auto &task : registry->tasksByType(QStringLiteral("sync")))
        syncTasks.append(task.id.toString());
    EXPECT_EQ(syncTasks, QStringList({"ru.zyl.app.task_upload", "ru.zyl.other.task_beta"}));
}

TEST_F(ApplicationRegistryTest, TaskRecordsKeepTheirListsAndExec)
{
    systemApp("app.desktop", entry("[X-Task sync]\nType=sync\nExec=/usr/bin/app --sync\nPermissions=Internet;Location\n"
                                   "Conditions=Network;Charging\n"));
    const auto registry = makeRegistry();
    const auto &sync = registry->taskInfo(ApplicationTaskId(QStringLiteral("ru.zyl.app.task_sync")));
    EXPECT_TRUE(sync.id.isValid());
    EXPECT_EQ(sync.exec, "/usr/bin/app --sync");
    EXPECT_EQ(sync.permissions, QStringList({"Internet", "Location"}));
    EXPECT_EQ(sync.conditions, QStringList({"Network", "Charging"}));
}

// Of "Share/text:foo|bar" only "Share" is kept, and the names come back sorted.
TEST_F(ApplicationRegistryTest, DeclaredIntentsAreTheNamesBeforeSlashOrColon)
{
    systemApp("share.desktop", entry("[X-Application]\nIntents=Share/text:foo|bar;Open\n"));
    systemApp("open.desktop", entry("[X-Application]\nIntents=Open;\n"));
    systemApp("none.desktop", entry());
    systemApp("fallback.desktop", entry("[X-Application]\nIntents=\n[Kestjail]\nIntents=Share\n"));
    const auto registry = makeRegistry();

    EXPECT_EQ(registry->intents(appId("ru.zyl.share")), QStringList({"Open", "Share"}));
    // The semicolon at the end adds an empty name to the list, which is how this application also
    // handles the empty intent.
    EXPECT_EQ(registry->intents(appId("ru.zyl.open")), QStringList({"", "Open"}));
    // The "fallback" application is found because its empty Intents line gives way to the one in
    // the "Kestjail" group.
    EXPECT_EQ(registry->handlersForIntent(QStringLiteral("Share")), QStringList({"ru.zyl.fallback", "ru.zyl.share"}));
    // An application that declares no intents handles the empty one too; "share" declares some
    // without a trailing semicolon and is left out.
    EXPECT_EQ(registry->handlersForIntent(QString()), QStringList({"ru.zyl.none", "ru.zyl.open"}));
    EXPECT_TRUE(registry->handlesIntent(appId("ru.zyl.none"), QString()));
    EXPECT_FALSE(registry->handlesIntent(appId("ru.zyl.share"), QString()));
    EXPECT_FALSE(registry->handlesIntent(appId("ru.zyl.missing"), QStringLiteral("Open")));
}

// Asking for an unknown id is allowed everywhere: it gives empty values, except that sandboxing
// and single instance are on, as they are for a desktop file that says nothing about them.
TEST_F(ApplicationRegistryTest, UnregisteredApplicationsGetTheDefaults)
{
    const auto registry = makeRegistry();
    const ApplicationId missing = appId("org.example.missing");
    EXPECT_TRUE(registry->desktopFile(missing).isEmpty());
    EXPECT_TRUE(registry->certificateId(missing).isEmpty());
    EXPECT_TRUE(registry->launchData(missing).sandboxing);
    EXPECT_TRUE(registry->launchData(missing).exec.isEmpty());
    EXPECT_TRUE(registry->isSingleInstance(missing));
    EXPECT_EQ(registry->nameAndIcon(missing), ApplicationRegistry::NameAndIcon());
    EXPECT_TRUE(registry->tasks(missing).isEmpty());
    EXPECT_FALSE(registry->manifest(missing).isValid());
    EXPECT_TRUE(registry->intents(missing).isEmpty());
}

// The first application has both package files and the second has none, which shows that being
// registered is enough for neither a certificate id nor a valid manifest.
TEST_F(ApplicationRegistryTest, CertificateIdAndManifestComeFromTheInstalledPackage)
{
    const std::string named = "[X-Application]\nOrganizationName=org.example\nApplicationName=";
    systemApp("a.desktop", entry(named + "a\n"));
    systemApp("b.desktop", entry(named + "b\n"));
    writePackageFile("org.example.a", "talvor.pkg", "[certificate]\nid=C0FFEE\n");
    writePackageFile("org.example.a", "manifest.json", "{\"keepMediaActiveInBackground\": true}");
    const auto registry = makeRegistry();
    EXPECT_EQ(registry->certificateId(appId("org.example.a")), "C0FFEE");
    EXPECT_TRUE(registry->manifest(appId("org.example.a")).keepMediaActiveInBackground());
    EXPECT_TRUE(registry->certificateId(appId("org.example.b")).isEmpty());
    EXPECT_FALSE(registry->manifest(appId("org.example.b")).isValid());
}

// A manifest decides alone: a true setting gives 1, a false or absent one 2, whatever the version
// says. Without a manifest the version counts: below 4.2.0 gives 0, while 4.2.0 and later, or no
// override, gives 1.
TEST_F(ApplicationRegistryTest, BackgroundMediaPolicyFromManifestElseFromVersionOverride)
{
    struct Case {
        const char *application;
        const char *manifest; // nullptr: none
        const char *version;  // nullptr: no override
        int policy;
    };
    // "4.2" ranks below "4.2.0" because it has fewer parts, so it gives 0. "latest" holds no
    // number and is treated as old as well.
    const Case cases[] = {
        {"org.example.keep", "{\"keepMediaActiveInBackground\": true}", "4.1.9", 1},
        {"org.example.drop", "{\"keepMediaActiveInBackground\": false}", "5", 2},
        {"org.example.absent", "{}", nullptr, 2},
        {"org.example.nothing", nullptr, nullptr, 1},
        {"org.example.old", nullptr, "4.1.9", 0},
        {"org.example.short", nullptr, "4.2", 0},
        {"org.example.exact", nullptr, "4.2.0", 1},
        {"org.example.newer", nullptr, "5", 1},
        {"org.example.text", nullptr, "latest", 0},
    };
    // The overrides of all cases are gathered first, since they share one file that must be
    // complete before the registry is built.
    std::string overrides = "[Applications]\n";
    for (const auto &item : cases) {
        if (item.manifest)
            writePackageFile(item.application, "manifest.json", item.manifest);
        if (item.version)
            overrides += std::string(item.application) + "=" + item.version + "\n";
        // "org.example." has 12 characters, so "org.example.keep" leaves "keep" for the file and
        // the application name.
        const std::string name = std::string(item.application).substr(12);
        systemApp(name + ".desktop",
                  entry("[X-Application]\nOrganizationName=org.example\nApplicationName=" + name + "\n"));
    }
    dir.write("root/etc/launchwright/os-version-support.cfg", overrides);
    const auto registry = makeRegistry();
    for (const auto &item : cases)
        EXPECT_EQ(registry->backgroundMediaPolicy(appId(item.application)), item.policy) << item.application;
    // Not registered: no manifest, but the override of the id still counts.
    dir.write("root/etc/launchwright/os-version-support.cfg", overrides + "org.example.gone=4.0\n");
    // A second registry is built because overrides are read once, at construction, and the first
    // would not see the added line.
    EXPECT_EQ(makeRegistry()->backgroundMediaPolicy(appId("org.example.gone")), 0);
}

TEST_F(ApplicationRegistryTest, DeletingADesktopFileRescansWithoutTheApplication)
{
    const QString file = systemApp("gone.desktop", entry());
    systemApp("kept.desktop", entry());
    const auto registry = makeRegistry();
    ASSERT_TRUE(registry->applicationIds().contains("ru.zyl.gone"));
    int scans = 0;
    // Connected after the registry is built, so only scans caused by later changes are counted.
    QObject::connect(registry.get(), &ApplicationRegistry::manifestsChanged, [&] { ++scans; });

    ASSERT_TRUE(QFile::remove(file));
    QElapsedTimer timer;
    timer.start();
    // The removal is noticed through the event loop, so events are processed until the id is gone,
    // for at most ten seconds; a registry that misses it fails the check below instead of hanging
    // the test.
    while (registry->applicationIds().contains("ru.zyl.gone") && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(registry->applicationIds().contains("ru.zyl.gone"));
    EXPECT_TRUE(registry->applicationIds().contains("ru.zyl.kept"));
    // One removal may cause more than one scan, so only a lower bound is checked.
    EXPECT_GE(scans, 1);

    // A file added later is watched too.
    systemApp("new.desktop", entry());
    // Restarting gives the second wait ten seconds of its own.
    timer.restart();
    while (!registry->applicationIds().contains("ru.zyl.new") && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(registry->applicationIds().contains("ru.zyl.new"));
}

} // namespace
