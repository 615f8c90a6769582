/*
 * Checks ManifestEntry on small desktop entry texts: the order of groups and keys, single values
 * kept raw, lists split and decoded, the choice among sandbox groups, and the refusal of malformed
 * input. The fixture writes each text into a temporary directory and parses it from there; the
 * malformed ones are also passed in as bytes. Two tests hold the reader against the
 * desktop-file-validate program when it is installed, with a flag in their tables for the cases
 * where the two are not compared. The last test covers paths that cannot be read as a file.
 */
#include "appcard/ManifestEntry.h"

#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using AppCard::ManifestEntry;
using namespace std::string_literals;
using Strings = std::vector<std::string>;

namespace {

// Ends with a newline, so tests can append to it directly. A line appended without a group header
// still belongs to the main group, so "Name=Other" becomes a repeated key.
const std::string minimalMain = "[Desktop Entry]\nType=Application\nName=App\nExec=org.example.app\n";

// An exit code other than 0 counts as "not available"; callers then skip the comparison instead of
// failing.
bool desktopFileValidateAvailable()
{
    return TestSupport::Process::run({"desktop-file-validate", "--help"}).exitCode == 0;
}

class ManifestEntryFile : public testing::Test {
protected:
    // An empty result means that the reader refused the text. Each call uses the same file name,
    // so tests that loop rely on the write replacing the previous content.
    std::optional<ManifestEntry> parse(const std::string &content)
    {
        return ManifestEntry::fromFilename(dir.write("app.desktop", content));
    }

    // For texts that must parse. It throws because the fatal gtest assertions work only in
    // functions returning void; gtest reports the exception as a failure of the test.
    ManifestEntry parsed(const std::string &content)
    {
        auto entry = parse(content);
        if (!entry)
            throw std::runtime_error("unexpectedly refused:\n" + content);
        // The entry inside the optional is an lvalue and would be copied without the move.
        return std::move(*entry);
    }

    // Uses its own file name, so the text given to the program does not replace the one that parse
    // wrote.
    int validatorExitCode(const std::string &content)
    {
        return TestSupport::Process::run({"desktop-file-validate", dir.write("check.desktop", content).string()})
            .exitCode;
    }

    // gtest builds a new fixture object for each test, so tests do not share this directory, while
    // calls within one test do.
    TestSupport::TempDir dir{"appcard-test"};
};

// The expected key order has "Name[de]" before "Name", so sorted keys would fail here. Blanks
// around "=" are dropped ("Type = Application" gives "Type" and "Application"), but blanks at the
// end of a value stay, as in "App  ". An indented "#" line is a comment, not a broken entry.
TEST_F(ManifestEntryFile, GivesGroupsKeysAndValuesInFileOrder)
{
    const auto entry = parsed("# leading comment\n\n"
                              "[Desktop Entry]\n"
                              "Type = Application\n"
                              "Name[de]=Anwendung\n"
                              "Name=App  \n"
                              "Icon=org.example.app\n"
                              "Exec=org.example.app --flag\n"
                              "X-Tuvo-Application-Type=kvarda-qt5\n"
                              "  # indented comment\n"
                              "[X-Talvor-Application]\n"
                              "Orientation=Portrait;Landscape\n");

    EXPECT_EQ(entry.groups(), (Strings{"Desktop Entry", "X-Talvor-Application"}));
    EXPECT_TRUE(entry.containsGroup("X-Talvor-Application"));
    EXPECT_FALSE(entry.containsGroup("X-Application"));
    EXPECT_EQ(entry.groupKeys("Desktop Entry"),
              (Strings{"Type", "Name[de]", "Name", "Icon", "Exec", "X-Tuvo-Application-Type"}));
    EXPECT_EQ(entry.groupKeys("Missing"), Strings{});
    EXPECT_TRUE(entry.contains("Desktop Entry", "Name[de]"));
    EXPECT_FALSE(entry.contains("Desktop Entry", "Name[fr]"));
    // "Type" exists in the main group only: a lookup in a named group does not fall back to the
    // main one.
    EXPECT_FALSE(entry.contains("X-Talvor-Application", "Type"));

    EXPECT_EQ(entry.type(), "Application");
    EXPECT_EQ(entry.nameUnlocalized(), "App  ");
    EXPECT_EQ(entry.value("Desktop Entry", "Name[de]"), "Anwendung");
    EXPECT_EQ(entry.icon(), "org.example.app");
    EXPECT_EQ(entry.exec(), "org.example.app --flag");
    // With a single argument, value reads the main group.
    EXPECT_EQ(entry.value("X-Tuvo-Application-Type"), "kvarda-qt5");
    EXPECT_EQ(entry.value("X-Talvor-Application", "Orientation"), "Portrait;Landscape");
    EXPECT_EQ(entry.value("Missing"), "");
    EXPECT_EQ(entry.value("X-Talvor-Application", "Missing"), "");
}

// A missing key reads like an empty value and is no error; a caller that must tell the two apart
// has to ask contains.
TEST_F(ManifestEntryFile, AbsentMainKeysReadEmpty)
{
    const auto entry = parsed("[Desktop Entry]\nX-Other=1\n");
    EXPECT_EQ(entry.nameUnlocalized(), "");
    EXPECT_EQ(entry.icon(), "");
    EXPECT_EQ(entry.type(), "");
    EXPECT_EQ(entry.exec(), "");
    EXPECT_EQ(entry.appOrgname(), "");
    EXPECT_EQ(entry.appName(), "");
    EXPECT_EQ(entry.appPermissions(), Strings{});
    EXPECT_EQ(entry.stringVectorValue("Desktop Entry", "Missing"), Strings{});
}

// After C++ unescaping the file holds run\sme a\\b and A\;B. The getters return exactly these
// characters, in contrast to the list getter tested next.
TEST_F(ManifestEntryFile, SingleValuesKeepEscapesAsWritten)
{
    const auto entry = parsed("[Desktop Entry]\nExec=run\\sme a\\\\b\nName=A\\;B\n");
    EXPECT_EQ(entry.exec(), "run\\sme a\\\\b");
    EXPECT_EQ(entry.nameUnlocalized(), "A\\;B");
}

// A semicolon ends an element rather than parting two: "a;b;" gives two elements, ";" gives one
// empty element and an empty value gives none. Escapes are taken from left to right, so a\\;b is
// an escaped backslash followed by a real separator, while a\;b stays one element. A backslash
// that starts no known escape, or ends the value, is kept as it stands.
TEST_F(ManifestEntryFile, ListValuesSplitAndDecode)
{
    struct Case {
        const char *raw;
        Strings expected;
    } cases[] = {
        {"a;b;c", {"a", "b", "c"}},
        {"a;b;", {"a", "b"}},
        {"a;;b", {"a", "", "b"}},
        {"", {}},
        {";", {""}},
        {"a\\;b;c", {"a;b", "c"}},
        {"x\\sy\\tz;", {"x y\tz"}},
        {"a\\\\;b", {"a\\", "b"}},
        {"Start:gui|x;OpenURI", {"Start:gui|x", "OpenURI"}},
        // An unknown escape does not cost the other elements.
        {"Camera;a\\qb;Internet", {"Camera", "a\\qb", "Internet"}},
        {"a;b\\", {"a", "b\\"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        // The list sits in a second group because the main group has to come first, even if it is
        // empty.
        const auto entry = parsed("[Desktop Entry]\n[X-Task sync]\nConditions=" + std::string(c.raw) + "\n");
        EXPECT_EQ(entry.stringVectorValue("X-Task sync", "Conditions"), c.expected);
    }
}

// "Last" refers to the ranking X-Application, X-Kestjail, Kestjail and not to the position in the
// file: with Kestjail written before X-Application, Kestjail still wins.
TEST_F(ManifestEntryFile, SandboxKeysComeFromTheLastPresentSandboxGroup)
{
    // Each value carries the name of its group, so a value taken from the wrong group shows.
    // "Kestjail", for example, gets the organisation "org.Kestjail" and the permissions
    // "Internet;Kestjail".
    const auto group = [](const std::string &name) {
        return "[" + name + "]\nOrganizationName=org." + name + "\nApplicationName=" + name +
               "\nPermissions=Internet;" + name + "\n";
    };
    struct Case {
        std::string groups;
        std::string expected;
    } cases[] = {
        {group("X-Application"), "X-Application"},
        {group("X-Kestjail"), "X-Kestjail"},
        {group("Kestjail"), "Kestjail"},
        {group("X-Application") + group("X-Kestjail"), "X-Kestjail"},
        {group("Kestjail") + group("X-Application"), "Kestjail"},
        {group("X-Kestjail") + group("Kestjail") + group("X-Application"), "Kestjail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.groups);
        const auto entry = parsed(minimalMain + c.groups);
        EXPECT_EQ(entry.appOrgname(), "org." + c.expected);
        EXPECT_EQ(entry.appName(), c.expected);
        EXPECT_EQ(entry.appPermissions(), (Strings{"Internet", c.expected}));
    }
}

// The group is chosen once, by its presence, and not key by key. Kestjail wins here although it
// lacks OrganizationName, and "org.example" from X-Application does not fill the gap.
TEST_F(ManifestEntryFile, SandboxGroupWithoutTheKeysReadsEmpty)
{
    const auto entry = parsed(minimalMain + "[X-Application]\nOrganizationName=org.example\n[Kestjail]\nExecDBus=x\n");
    EXPECT_EQ(entry.appOrgname(), "");
    EXPECT_EQ(entry.appPermissions(), Strings{});
}

// One malformed text, shared by two tests. The label goes into the failure trace in place of the
// content, which may be empty or hold unprintable bytes.
struct BrokenFile {
    const char *what;
    std::string content;
    bool validatorRefusesToo; ///< desktop-file-validate only warns about some of them
};

// The byte \xe9 followed by a newline is not a complete UTF-8 sequence. The NUL case needs the s
// suffix: as a plain literal the text would end at the NUL, leaving the valid line "Comment=a".
const BrokenFile brokenFiles[] = {
    {"empty file", "", true},
    {"comments only", "# nothing\n\n", false},
    {"entry before the first group", "Type=Application\n" + minimalMain, true},
    {"line that is no entry", minimalMain + "junk\n", true},
    {"unterminated group header", "[Desktop Entry\nType=Application\n", true},
    {"text after a group header", "[Desktop Entry] x\nType=Application\n", true},
    {"first group is not the main group", "[X-Application]\nOrganizationName=a\n" + minimalMain, true},
    {"no main group", "[X-Application]\nOrganizationName=a\n", true},
    {"repeated group", minimalMain + "[X-A]\na=1\n[X-A]\nb=1\n", true},
    {"repeated main group", minimalMain + "[Desktop Entry]\nIcon=x\n", true},
    {"repeated key", minimalMain + "Name=Other\n", true},
    {"repeated localised key", minimalMain + "Name[de]=a\nName[de]=b\n", true},
    {"key with an open locale", minimalMain + "Name[de=x\n", true},
    {"key without a name", minimalMain + "=x\n", true},
    {"empty group name", minimalMain + "[]\na=1\n", true},
    {"value that is not UTF-8", minimalMain + "Comment=caf\xe9\n", true},
    {"comment that is not UTF-8", "# caf\xe9\n" + minimalMain, false},
    {"NUL byte", minimalMain + "Comment=a\0b\n"s, false},
};

TEST_F(ManifestEntryFile, BrokenFilesAreRefused)
{
    for (const auto &broken : brokenFiles) {
        SCOPED_TRACE(broken.what);
        EXPECT_FALSE(parse(broken.content));
        // The same content without the file system, so the refusal must come from the parsing
        // itself.
        EXPECT_FALSE(ManifestEntry::fromBytes(broken.content));
    }
}

TEST_F(ManifestEntryFile, DesktopFileValidateRefusesTheObviouslyBrokenFilesToo)
{
    if (!desktopFileValidateAvailable())
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    for (const auto &broken : brokenFiles) {
        // Entries without the flag are left out, not expected to pass: the program's answer to
        // them is not tested.
        if (!broken.validatorRefusesToo)
            continue;
        SCOPED_TRACE(broken.what);
        EXPECT_NE(validatorExitCode(broken.content), 0);
    }
}

// Type and Name read the same in every variant, so one pair of expectations serves all. It also
// shows that the carriage return of a CRLF line is not part of the value, and that "Type=periodic"
// in a later group does not replace the main type.
TEST_F(ManifestEntryFile, AcceptsWhatDesktopFileValidateAccepts)
{
    struct Variant {
        std::string content;
        bool validatorAccepts; ///< the reader is as lenient as GKeyFile about line ends and blanks
    } variants[] = {
        {minimalMain, true},
        {"# comment\n\n" + minimalMain, true},
        {minimalMain + "Name[de]=A\nName[de_DE@euro]=B\n", true},
        {minimalMain + "Comment=a\\qb\n", true},
        {minimalMain + "[X-Application]\n[X-Task sync]\nType=periodic\n", true},
        {"[Desktop Entry]\r\nType=Application\r\nName=App\r\nExec=x\r\n", false},
        {"[Desktop Entry] \t\nType=Application\nName=App\nExec=x", false},
    };
    // Asked once for the whole loop. Without the program the reader's own checks still run.
    const bool checkValidator = desktopFileValidateAvailable();
    for (const auto &variant : variants) {
        SCOPED_TRACE(variant.content);
        const auto entry = parse(variant.content);
        // Fatal, because the lines below dereference the entry.
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->type(), "Application");
        EXPECT_EQ(entry->nameUnlocalized(), "App");
        if (checkValidator && variant.validatorAccepts) {
            EXPECT_EQ(validatorExitCode(variant.content), 0);
        }
    }
}

// Besides a missing file and a directory, this tries a FIFO. An ordinary open for reading would
// wait there for a writer that never comes, so a reader that does not guard against it hangs this
// test.
TEST(ManifestEntry, UnreadablePathsGiveNothing)
{
    TestSupport::TempDir dir("appcard-test");
    EXPECT_FALSE(ManifestEntry::fromFilename(dir / "missing.desktop"));
    EXPECT_FALSE(ManifestEntry::fromFilename(dir.path()));
    const auto fifo = dir / "fifo.desktop";
    // Fatal, because without the FIFO the next check would only repeat the missing file case.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ManifestEntry::fromFilename(fifo));
}

} // namespace
