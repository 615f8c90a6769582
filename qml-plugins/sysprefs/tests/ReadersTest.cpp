/*
 * Checks the small classes that answer questions from files: plain text, a Bluetooth address, a
 * modem variant, an emulator marker and terms of use. Each test writes its files into a temporary
 * folder and passes the path in, so no system folder is involved. Several tests change the files
 * between two calls on one object, which shows that the answer is taken from the disk at the time
 * of the call. Missing files lead to empty results, and where a warning belongs to that, a
 * MessageLog captures it.
 */
#include "BluetoothInfo.h"
#include "Core/tests/MessageLog.h"
#include "ModemFeatureReader.h"
#include "RepositoryRefresh.h"
#include "SysPrefsFixtures.h"
#include "TermsOfUseManager.h"
#include "TextFileReader.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using SysPrefsTests::Folder;

// Counts the lines that contain `text` anywhere, so a prefix in the message does not matter.
int logged(const MessageLog &log, const QString &text)
{
    return log.lines().filter(text).size();
}

TEST(TextFileReaderTest, ReadsTextWithItsLineBreaksDropped)
{
    Folder folder;
    folder.write("two-lines.txt", "first line\nsecond line\n");
    TextFileReader reader;
    // The breaks are removed and not replaced, so "line" and "second" run together.
    EXPECT_EQ(reader.readContent(folder.file("two-lines.txt")), "first linesecond line");
    EXPECT_EQ(reader.readContent(folder.file("missing.txt")), "");
    EXPECT_TRUE(reader.fileExists(folder.file("two-lines.txt")));
    reader.removeFile(folder.file("two-lines.txt"));
    EXPECT_FALSE(reader.fileExists(folder.file("two-lines.txt")));
    // Removing a file that is already gone just has to return.
    reader.removeFile(folder.file("two-lines.txt"));
}

TEST(TextFileReaderTest, CollatesNonEmptyFilesInNameOrder)
{
    Folder folder;
    // Written out of name order, so that the result shows the sorting.
    folder.write("texts/c-third", "three");
    folder.write("texts/a-first", "one\n");
    folder.write("texts/b-second", "");
    folder.write("texts/.hidden", "hidden");
    folder.makeDirectory("texts/d-folder");
    folder.write("empty/only", "");
    TextFileReader reader;
    // The empty file adds no separator, and the hidden file and the folder are passed over; the
    // line break after "one" is dropped.
    EXPECT_EQ(reader.collate(folder.url("texts"), " | ", "Licences: "), "Licences: one | three");
    // With nothing to join, the prefix is left out too. The same holds for a missing folder and
    // for a URL that is not a local file.
    EXPECT_EQ(reader.collate(folder.url("empty"), " | ", "Licences: "), "");
    EXPECT_EQ(reader.collate(folder.url("missing"), " | ", "Licences: "), "");
    EXPECT_EQ(reader.collate(QUrl("https://example.org/texts"), " | ", "Licences: "), "");
}

TEST(BluetoothInfoTest, ReadsTheBoardAddressInLowerCase)
{
    Folder folder;
    // The address has 17 characters, so 18 takes in its line break, and a second one is appended;
    // both have to go.
    folder.write("board-address", std::string("00:1A:7D:DA:71:0F\n", 18) + '\n');
    // The explicit length of 26 (17 for the address, 1 for the NUL, 8 for the rest) keeps what
    // follows the NUL, where a plain literal would end. The reader has to stop at the NUL.
    folder.write("nul-address", std::string("AA:BB:CC:DD:EE:FF\0garbage\n", 26));
    EXPECT_EQ(BluetoothInfo(folder.file("board-address"), nullptr).adapterAddress(), "00:1a:7d:da:71:0f");
    EXPECT_EQ(BluetoothInfo(folder.file("nul-address"), nullptr).adapterAddress(), "aa:bb:cc:dd:ee:ff");

    MessageLog log;
    EXPECT_EQ(BluetoothInfo(folder.file("missing"), nullptr).adapterAddress(), "");
    EXPECT_TRUE(log.contains("Unable to open file: \"" + folder.file("missing") + "\""));
}

TEST(ModemFeatureReaderTest, ReadsTheVariantAtEachAccess)
{
    Folder folder;
    ModemFeatureReader reader(folder.file("features.ini"), nullptr);
    // The reader exists before its file does, and an absent file gives an empty variant.
    EXPECT_EQ(reader.variant(), "");
    // The key counts outside any section: the one below [modem] is ignored, also when it is the
    // sole one left.
    folder.write("features.ini", "variant=lte-eu\n[modem]\nvariant=other\n");
    EXPECT_EQ(reader.variant(), "lte-eu");
    folder.write("features.ini", "[modem]\nvariant=other\n");
    EXPECT_EQ(reader.variant(), "");
}

TEST(RepositoryRefreshEnabledTest, IsEnabledOnlyOnTheEmulator)
{
    Folder folder;
    RepositoryRefresh refresh(folder.file("kestraneos-emulator"), nullptr);
    EXPECT_FALSE(refresh.enabled());
    // An empty file is enough, and the same object notices it without being created again.
    folder.write("kestraneos-emulator", "");
    EXPECT_TRUE(refresh.enabled());
}

class TermsOfUseTest : public testing::Test {
protected:
    QStringList platform(const QString &locale) { return terms.platformTermsOfUse(locale); }
    void writeTerms(const std::string &suffix, const std::string &content)
    {
        folder.write("eula/talvor_termsofuse-" + suffix + ".txt", content);
    }

    // Declared before `terms`, whose path is taken from it.
    Folder folder;
    TermsOfUseManager terms{folder.file("eula"), nullptr};
};

TEST_F(TermsOfUseTest, PrefersTheTwoLetterFileOverTheOneWithoutEncoding)
{
    writeTerms("ru_RU", "Условия (ru_RU)\nТекст\n");
    // The messy spacing is deliberate: the first line with text becomes the title, the rest is
    // trimmed at both ends, and the CRLF inside it turns into a plain line break.
    writeTerms("ru", "  Условия  \n\n  Текст\r\nвторой строки \n\n");
    writeTerms("en", "Terms\nEnglish\n");
    EXPECT_EQ(platform("ru_RU.UTF-8"), (QStringList{"Условия", "Текст\nвторой строки"}));
    // A file for the full locale name comes first, ahead of "ru" and then "ru_RU". With a single
    // line in it the body is an empty string, so the list still has two entries.
    writeTerms("ru_RU.UTF-8", "Exact\n");
    EXPECT_EQ(platform("ru_RU.UTF-8"), (QStringList{"Exact", ""}));
    std::filesystem::remove(folder / "eula/talvor_termsofuse-ru_RU.UTF-8.txt");
    std::filesystem::remove(folder / "eula/talvor_termsofuse-ru.txt");
    EXPECT_EQ(platform("ru_RU.UTF-8"), (QStringList{"Условия (ru_RU)", "Текст"}));
}

TEST_F(TermsOfUseTest, FallsBackToEnglishWithOneWarning)
{
    writeTerms("de", "Nutzungsbedingungen\nText\n");
    writeTerms("en", "Terms\nEnglish text\n");
    MessageLog log;
    EXPECT_EQ(platform("de_DE"), (QStringList{"Nutzungsbedingungen", "Text"}));
    // Going from de_DE to the "de" file is a normal match and not worth a warning.
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(platform("fr_FR"), (QStringList{"Terms", "English text"}));
    EXPECT_EQ(platform(""), (QStringList{"Terms", "English text"}));
    EXPECT_EQ(log.lines(), (QStringList{"TermsOfUseManager: unable to load locale-specific terms for locale \"fr_FR\"",
                                        "TermsOfUseManager: unable to load locale-specific terms for locale \"\""}));
}

TEST_F(TermsOfUseTest, WithoutEnglishFilesLogsOnlyThatNothingLoaded)
{
    writeTerms("de", "Nutzungsbedingungen\nText\n");
    MessageLog log;
    // English is what was asked for here, so the message about falling back from a locale is left
    // out.
    EXPECT_EQ(platform("en_GB"), QStringList());
    EXPECT_EQ(log.lines(),
              QStringList{"TermsOfUseManager: unable to load either the specified locale or the English terms"});
    EXPECT_EQ(platform("fr_FR"), QStringList());
    EXPECT_EQ(logged(log, "unable to load locale-specific terms for locale \"fr_FR\""), 1);
    // The log still holds the line from en_GB, so together with fr_FR the count is 2.
    EXPECT_EQ(logged(log, "unable to load either the specified locale or the English terms"), 2);
}

TEST_F(TermsOfUseTest, ReadsVendorTermsBelowTheVendorPath)
{
    QSignalSpy changed(&terms, &TermsOfUseManager::vendorPathChanged);
    EXPECT_FALSE(terms.hasVendorTermsOfUse());
    terms.setVendorPath(folder.file("vendor"));
    EXPECT_EQ(changed.count(), 1);
    // A path alone is not enough; the folder does not exist yet.
    EXPECT_FALSE(terms.hasVendorTermsOfUse());
    folder.write("vendor/full/fi.txt", "Käyttöehdot\nKoko teksti\n");
    folder.write("vendor/summary/en.txt", "Summary\n");
    EXPECT_TRUE(terms.hasVendorTermsOfUse());
    EXPECT_EQ(terms.vendorTermsOfUse("fi_FI"), (QStringList{"Käyttöehdot", "Koko teksti"}));
    // There is no Finnish summary, so the English one is taken, while the full text above is
    // Finnish: the fallback is decided separately for the two.
    EXPECT_EQ(terms.vendorTermsSummary("fi_FI"), (QStringList{"Summary", ""}));
    terms.setVendorPath(folder.file("vendor"));
    // Setting the same path again emits nothing, so the count stays at 1.
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
