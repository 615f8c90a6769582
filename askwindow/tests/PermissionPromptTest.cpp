/*
 * Checks how a permission prompt turns a desktop file and a list of permissions into the
 * configuration a front end displays, and how its caller is answered over the bus. The first tests
 * build the prompt directly and read its configuration. The last one goes through a manager whose
 * front end does not queue by itself, so the test decides when a prompt is queued, finished or
 * discarded and can look at the caller's pending calls in between. The fixture supplies the files
 * and a translator installed for the whole application.
 */
#include "PermissionPrompt.h"
#include "AskWindowWorld.h"

#include <QDBusVariant>
#include <QTranslator>
#include <gtest/gtest.h>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>

namespace {

/// Catalogue text of the package-interface count, so that entries for two packages differ.
class CountTranslator : public QTranslator {
public:
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        // A null string tells Qt that there is no translation, and it falls back to the source
        // text. In the translated text Qt puts the count in place of %n and leaves %1 for the
        // caller to fill with the package.
        return qstrcmp(sourceText, "askwindow-number-interfaces-from-package") == 0
                   ? QStringLiteral("%n interfaces from %1")
                   : QString();
    }
};

// Keeps the order of the entries, as the tests check the sorting too. An entry without the key
// gives an empty text rather than being left out.
QStringList shortTexts(const QVariantMap &configuration)
{
    QStringList texts;
    for (const QVariant &entry : configuration.value(QStringLiteral("permissions")).toList())
        texts.append(entry.toMap().value(QStringLiteral("short")).toString());
    return texts;
}

class PermissionPromptTest : public testing::Test {
protected:
    PermissionPromptTest()
    {
        files.write("app.desktop", "[Desktop Entry]\nType=Application\nName=Snapper\nIcon=icon-snapper\n"
                                   "Exec=/usr/bin/snapper\n\n[X-Talvor-Application]\nIconMode=Crop\n");
        // Description ends up as the entry's short text, LongDescription as its long text and Icon
        // as its icon.
        files.write("Camera.permission", "[Permission]\nDescription=Use the camera\nLongDescription=Take pictures\n"
                                         "Icon=icon-camera\n");
        QCoreApplication::installTranslator(&translator);
    }
    // The application holds only a pointer to the translator, so it has to be taken out before the
    // member is destroyed. A destructor's body runs before its members go.
    ~PermissionPromptTest() override { QCoreApplication::removeTranslator(&translator); }

    QString file(const char *name) const { return QString::fromStdString((files / name).string()); }

    TestSupport::TempDir files{"askwindow-permissions"};
    CountTranslator translator;
};

TEST_F(PermissionPromptTest, ConfigurationListsSortedEntriesAndAlwaysNotifications)
{
    // One permission is asked for and two entries come out: Notifications is added, and it sorts
    // before "Use the camera".
    const PermissionPrompt prompt(file("app.desktop"), {{QStringLiteral("required"), {file("Camera.permission")}}});
    const QVariantMap configuration = prompt.configuration();
    EXPECT_EQ(configuration.value(QStringLiteral("application")).toString(), QStringLiteral("Snapper"));
    EXPECT_EQ(configuration.value(QStringLiteral("icon")).toString(), QStringLiteral("icon-snapper"));
    EXPECT_EQ(configuration.value(QStringLiteral("iconMode")).toString(), QStringLiteral("Crop"));
    const QVariantList entries = configuration.value(QStringLiteral("permissions")).toList();
    ASSERT_EQ(entries.size(), 2);
    // The added entry has a short text only; since whole maps are compared, empty long or icon
    // keys would fail here.
    EXPECT_EQ(entries.at(0).toMap(), (QVariantMap{{QStringLiteral("short"), QStringLiteral("Notifications")}}));
    EXPECT_EQ(entries.at(1).toMap(), (QVariantMap{{QStringLiteral("short"), QStringLiteral("Use the camera")},
                                                  {QStringLiteral("long"), QStringLiteral("Take pictures")},
                                                  {QStringLiteral("icon"), QStringLiteral("icon-camera")}}));
    // The list of required permissions is handed back as it was given, without the added
    // Notifications.
    EXPECT_EQ(prompt.required(), QStringList{file("Camera.permission")});
}

TEST_F(PermissionPromptTest, EntriesForEachKindOfPermissionText)
{
    struct Case {
        const char *name;
        PermissionClassMap permissions;
        QStringList shown;
    };
    const QStringList interfaces{QStringLiteral("/usr/share/x@pkg.one.permission"),
                                 QStringLiteral("y@pkg.one.permission"), QStringLiteral("z@pkg.two")};
    // The expected lists are sorted by the text shown, count included, so "1 interfaces from
    // pkg.two" precedes "2 interfaces from pkg.one" although pkg.one was named first. Only the
    // last extension is dropped from an unreadable file's name: Zed.b.permission shows as Zed.b.
    const Case cases[] = {
        {"package interfaces are counted per package",
         {{QStringLiteral("required"), interfaces}},
         {QStringLiteral("1 interfaces from pkg.two"), QStringLiteral("2 interfaces from pkg.one"),
          QStringLiteral("Notifications")}},
        {"a text that is no path shows as it is",
         {{QStringLiteral("required"), {QStringLiteral("Location")}}},
         {QStringLiteral("Location"), QStringLiteral("Notifications")}},
        {"an unreadable file shows its name without extension",
         {{QStringLiteral("required"),
           {QStringLiteral("/missing/Bluetooth"), QStringLiteral("/missing/Zed.b.permission")}}},
         {QStringLiteral("Bluetooth"), QStringLiteral("Notifications"), QStringLiteral("Zed.b")}},
        {"other classes are not read",
         {{QStringLiteral("optional"), {QStringLiteral("Location")}}},
         {QStringLiteral("Notifications")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PermissionPrompt prompt(QStringLiteral("no.such.app"), c.permissions);
        QStringList shown = shortTexts(prompt.configuration());
        // Joining the lists makes a failure print both in full on one line, and still catches a
        // wrong order or number of entries.
        EXPECT_EQ(shown.join(QLatin1Char('|')).toStdString(), c.shown.join(QLatin1Char('|')).toStdString());
        // In the case without a required class the lookup gives an empty list, so nothing from the
        // optional class may turn up here.
        EXPECT_EQ(prompt.required(), c.permissions.value(QStringLiteral("required")));
        EXPECT_EQ(prompt.configuration().value(QStringLiteral("application")), QVariant(QString()));
    }
    // Entries that count interfaces also carry a long text equal to the short one. The
    // Notifications entry has none, so the loop picks its entries by the word the translator puts
    // in.
    const PermissionPrompt counted(QString(), {{QStringLiteral("required"), interfaces}});
    for (const QVariant &entry : counted.configuration().value(QStringLiteral("permissions")).toList()) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("short")).toString().contains(QLatin1String("interfaces"))) {
            EXPECT_EQ(map.value(QStringLiteral("long")), map.value(QStringLiteral("short")));
        }
    }
}

// A caller gets two answers at different times: the creation call returns the prompt's path when
// the prompt is queued, and wait on that path returns when it is finished.
TEST_F(PermissionPromptTest, TheCallerLearnsThePathThenTheGrantOrTheRefusal)
{
    AskWindowWorld::session();
    AskWindowManager manager(60000, 5000);
    FrontEnd frontEnd(manager, false);
    QDBusConnection caller = AskWindowWorld::client(QStringLiteral("caller"));
    const QStringList required{file("Camera.permission"), QStringLiteral("Location")};
    // Gives back the pending call without waiting, because its answer depends on steps the test
    // has yet to take.
    auto ask = [&] {
        return AskWindowWorld::call(
            caller, QStringLiteral("/com/vinta/askwindow"), QStringLiteral("com.vinta.askwindow"),
            QStringLiteral("newPermissionPrompt"),
            {file("app.desktop"), QVariant::fromValue(PermissionClassMap{{QStringLiteral("required"), required}})});
    };
    struct Case {
        const char *name;
        QVariantMap result;
        bool granted;
    };
    // An empty result counts as a refusal, just like accepted being false; the caller gets the
    // same error for both.
    for (const Case &c :
         {Case{"accepted", {{QStringLiteral("accepted"), true}}, true},
          Case{"declined", {{QStringLiteral("accepted"), false}}, false}, Case{"no answer", {}, false}}) {
        SCOPED_TRACE(c.name);
        QDBusPendingCall made = ask();
        ASSERT_TRUE(spinUntil([&] { return !frontEnd.ids.isEmpty(); }));
        // After the flush the service has dealt with the creation call, so a call still unfinished
        // is being held and is not merely late.
        AskWindowWorld::flush(caller);
        EXPECT_FALSE(made.isFinished()) << "the path comes once the prompt is queued";
        // Taking the entries out empties the lists again, so that in the next round a filled list
        // means a new prompt.
        manager.queue(QVariant::fromValue(frontEnd.ids.takeLast()), frontEnd.configs.takeLast());
        ASSERT_TRUE(AskWindowWorld::answered(made));
        QDBusPendingReply<QDBusObjectPath> path = made;
        ASSERT_FALSE(path.isError()) << path.error().message().toStdString();
        QDBusPendingCall waiting = AskWindowWorld::call(
            caller, path.value().path(), QStringLiteral("com.vinta.askwindow.Prompt"), QStringLiteral("wait"));
        // The wait must have reached the service before finish is called, or the test would not
        // show a waiting caller being answered.
        AskWindowWorld::flush(caller);
        manager.finish(c.result);
        ASSERT_TRUE(AskWindowWorld::answered(waiting));
        QDBusPendingReply<QDBusVariant> answer = waiting;
        if (c.granted) {
            ASSERT_FALSE(answer.isError()) << answer.error().message().toStdString();
            // A grant returns the permissions as the caller named them, the file's path and the
            // bare text, and not the texts shown to the user.
            EXPECT_EQ(answer.value().variant().toStringList(), required);
        } else {
            EXPECT_EQ(answer.error().name(), AskWindow::DeclinedError);
            EXPECT_EQ(answer.error().message(), AskWindow::DeclinedText);
        }
    }

    // A prompt discarded before it was queued has no path to offer, so its held creation call is
    // answered with an error.
    QDBusPendingCall discarded = ask();
    ASSERT_TRUE(spinUntil([&] { return !frontEnd.ids.isEmpty(); }));
    manager.discard(QVariant::fromValue(frontEnd.ids.takeLast()));
    ASSERT_TRUE(AskWindowWorld::answered(discarded));
    EXPECT_EQ(discarded.error().message(), QStringLiteral("Internal error occured"));
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
}

} // namespace
