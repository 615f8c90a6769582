/*
 * Tests MDesktopEntry on small files written to a temporary directory: the choice of translated
 * name, the reading of keys and lists, the spellings of flags and the refusal of malformed files.
 * The last test takes the desktop files installed on the machine instead and compares the verdict
 * with GLib's own reader.
 */
#include "mlite5/MDesktopEntry.h"

#include "support/ScopedEnv.h"
#include "support/SystemDesktopFiles.h"
#include "support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

using TestSupport::ScopedEnv;

// Stands outside the unnamed namespace because gtest finds it by argument-dependent lookup in
// QString's namespace, the global one.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

class MDesktopEntryTest : public testing::Test {
protected:
    // Uses one file name throughout, so a test that writes several contents must finish with one
    // entry before writing the next.
    QString write(const std::string &content)
    {
        return QString::fromStdString(dir.write("app.desktop", content).string());
    }

    // gtest makes a new fixture object for each test, so no directory is shared between tests.
    TestSupport::TempDir dir;
};

// Portuguese has both a country and a language entry, German a language entry alone, so both steps
// of the fallback can be seen.
const char *const localized = "[Desktop Entry]\n"
                              "Name=Plain\n"
                              "Name[de]=Deutsch\n"
                              "Name[pt_BR]=Brasil\n"
                              "Name[pt]=Portugues\n";

// A null pointer stands for an unset variable, which differs from the empty text of one that is
// set to nothing.
struct LocaleCase {
    const char *lcAll;
    const char *lcMessages;
    const char *lang;
    const char *expected;
};

TEST_F(MDesktopEntryTest, NameFollowsTheFirstSetLocaleVariableFromCountryToLanguageToPlain)
{
    const QString file = write(localized);
    // "pt_PT" has no entry of its own and falls back to "pt"; "fr_FR" has neither and gets the
    // plain name. In the last row the empty LC_ALL is passed over, so LC_MESSAGES beats LANG.
    const LocaleCase cases[] = {
        {nullptr, nullptr, nullptr, "Plain"},
        {nullptr, nullptr, "de_DE.UTF-8", "Deutsch"},
        {nullptr, nullptr, "pt_BR.UTF-8@latin", "Brasil"},
        {nullptr, nullptr, "pt_PT", "Portugues"},
        {nullptr, nullptr, "fr_FR", "Plain"},
        {nullptr, nullptr, "C", "Plain"},
        {nullptr, "de", "pt_BR", "Deutsch"},
        {"pt_BR", "de", "fr", "Brasil"},
        {"", "de", "pt_BR", "Deutsch"},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(std::string(item.lcAll ? item.lcAll : "-") + "/" + (item.lcMessages ? item.lcMessages : "-") +
                     "/" + (item.lang ? item.lang : "-"));
        auto env = [](const char *value) { return value ? std::optional<std::string>(value) : std::nullopt; };
        // Every row fixes all three variables, so the machine's own locale cannot decide the
        // result. The guards must still be alive when name() runs, as it reads the environment
        // then.
        ScopedEnv lcAll("LC_ALL", env(item.lcAll));
        ScopedEnv lcMessages("LC_MESSAGES", env(item.lcMessages));
        ScopedEnv lang("LANG", env(item.lang));
        EXPECT_EQ(MDesktopEntry(file).name(), QString::fromLatin1(item.expected));
    }
}

TEST_F(MDesktopEntryTest, ReadsKeysGroupsListsAndTheSandboxGroup)
{
    const MDesktopEntry entry(write("[Desktop Entry]\n"
                                    "Exec=/usr/bin/app %U\n"
                                    "Icon=app\n"
                                    "MimeType=text/plain;x-scheme-handler/h\\;x;;image/*;\n"
                                    "X-Belvo-Service=org.example.App\n"
                                    "X-Tuvo-Support-Mime-Parents=true\n"
                                    "[X-Task sync]\n"
                                    "Permissions=Internet;Location\n"
                                    "[X-Kestjail]\n"
                                    "OrganizationName=org.example\n"
                                    "ApplicationName=app\n"
                                    "[X-Application]\n"
                                    "OrganizationName=old.org\n"));
    ASSERT_TRUE(entry.isValid());
    EXPECT_EQ(entry.groups(), QStringList({"Desktop Entry", "X-Task sync", "X-Kestjail", "X-Application"}));
    EXPECT_EQ(entry.exec(), "/usr/bin/app %U");
    EXPECT_EQ(entry.icon(), "app");
    // The file holds "h\;x", whose escaped semicolon stays inside one item. The doubled ";" gives
    // an empty item, but the one at the end adds none.
    EXPECT_EQ(entry.mimeType(), QStringList({"text/plain", "x-scheme-handler/h;x", "", "image/*"}));
    EXPECT_EQ(entry.xBelvoService(), "org.example.App");
    EXPECT_TRUE(entry.supportMimeParents());
    EXPECT_EQ(entry.value("Icon"), "app");
    EXPECT_EQ(entry.value("X-Kestjail/ApplicationName"), "app");
    // value() returns the list as unsplit text; stringListValue() on the next line splits it.
    EXPECT_EQ(entry.value("X-Task sync", "Permissions"), "Internet;Location");
    EXPECT_EQ(entry.stringListValue("X-Task sync", "Permissions"), QStringList({"Internet", "Location"}));
    EXPECT_EQ(entry.value("Missing"), QString());
    EXPECT_TRUE(entry.contains("X-Task sync", "Permissions"));
    EXPECT_FALSE(entry.contains("X-Kestjail", "Permissions"));
    EXPECT_FALSE(entry.contains("Missing", "Permissions"));
    // Of the sandbox groups present, the last in the order X-Application, X-Kestjail, Kestjail counts.
    EXPECT_EQ(entry.appOrgname(), "org.example");
    // The X-Application group has no ApplicationName, so this text comes from X-Kestjail.
    EXPECT_EQ(entry.appName(), "app");
}

TEST_F(MDesktopEntryTest, FlagsHoldOnlyForTheKeyFileSpellingsOfTrue)
{
    // "True" fails because case matters, and "yes" because it is no key-file spelling.
    const std::pair<const char *, bool> cases[] = {
        {"true", true}, {"1", true}, {"True", false}, {"yes", false}, {"false", false}};
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(MDesktopEntry(write(std::string("[Desktop Entry]\nX-Tuvo-Support-Mime-Parents=") + value + "\n"))
                      .supportMimeParents(),
                  expected);
        EXPECT_EQ(MDesktopEntry(write(std::string("[Desktop Entry]\nNoDisplay=") + value + "\n")).noDisplay(),
                  expected);
    }
    // A key that is absent counts as false.
    EXPECT_FALSE(MDesktopEntry(write("[Desktop Entry]\nName=x\n")).supportMimeParents());
    EXPECT_FALSE(MDesktopEntry(write("[Desktop Entry]\nName=x\n")).noDisplay());
}

TEST_F(MDesktopEntryTest, EntriesThatCannotBeTrustedAreInvalidAndEmpty)
{
    // In order: no content, no main group, a key before the first group, a repeated key, a
    // repeated group, a line without "=", and a byte that is not valid UTF-8.
    const char *const cases[] = {
        "",
        "[Other]\nName=x\n",
        "Name=x\n[Desktop Entry]\n",
        "[Desktop Entry]\nName=a\nName=b\n",
        "[Desktop Entry]\n[Desktop Entry]\n",
        "[Desktop Entry]\nnot a key line\n",
        "[Desktop Entry]\nName=\xff\n",
    };
    for (const char *content : cases) {
        SCOPED_TRACE(content);
        const MDesktopEntry entry(write(content));
        EXPECT_FALSE(entry.isValid());
        EXPECT_TRUE(entry.groups().isEmpty());
        EXPECT_TRUE(entry.name().isEmpty());
    }
    // Three names that give no file to read: a missing file, a directory and an empty name, for
    // which the constructor skips the reader.
    EXPECT_FALSE(MDesktopEntry(QString::fromStdString((dir / "missing.desktop").string())).isValid());
    EXPECT_FALSE(MDesktopEntry(QString::fromStdString(dir.path().string())).isValid());
    EXPECT_FALSE(MDesktopEntry(QString()).isValid());
}

TEST(MDesktopEntrySystemFiles, AcceptedWhereverGLibKeyFileReaderAcceptsThem)
{
    const auto files = TestSupport::systemDesktopFiles();
    if (files.empty())
        GTEST_SKIP() << "no *.desktop files in /usr/share/applications on this machine";
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        GKeyFile *keyFile = g_key_file_new();
        // GLib also loads files without the main group, which MDesktopEntry refuses, so the group
        // is asked for separately.
        const bool glibAccepts = g_key_file_load_from_file(keyFile, file.c_str(), G_KEY_FILE_NONE, nullptr) &&
                                 g_key_file_has_group(keyFile, "Desktop Entry");
        g_key_file_free(keyFile);
        // The check runs one way: a file that GLib refuses is passed over, whatever MDesktopEntry
        // makes of it.
        if (glibAccepts) {
            EXPECT_TRUE(MDesktopEntry(QString::fromStdString(file.string())).isValid());
        }
    }
}

} // namespace
