/*
 * Tests three ways into an rpm package: tags and dependency names from its header, the file list,
 * and the payload with its contents. The results are compared with those of separate tools, namely
 * rpm queries and the files unpacked by rpm2cpio and cpio. The fixture builds one sample package
 * and unpacks it once; its tests share both and must leave them unchanged, so damaged packages are
 * copies that were cut short or had header tags altered and checksums recomputed. Both iterators
 * hand each entry to a visitor, which returns false to go on and true to stop.
 */
#include "foundation/RpmExtractFileIterator.h"
#include "foundation/RpmFileIterator.h"
#include "foundation/RpmReader.h"

#include "foundation/fuzz/CraftedRpm.h"
#include "foundation/tests/ExpectError.h"
#include "foundation/tests/RpmQuery.h"
#include "support/Process.h"
#include "support/RpmBuilder.h"
#include "support/TempDir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sys/resource.h>

namespace fs = std::filesystem;
using Common::Rpm::EntryType;
using Common::Rpm::ExtractFileIterator;
using Common::Rpm::FileIterator;
using Common::Rpm::Reader;
using TestSupport::RpmBuilder;
using TestSupport::TempDir;

namespace {

// Every kind of entry a payload can hold: owners and modes, a %config file, an empty directory,
// a three-member hard-link set, a symbolic link, a FIFO, a device node, an empty file and one
// larger than the 128 KiB read buffer.
const char *const kSampleSpec = R"(
Name: org.example.sample
Version: 1.2
Release: 3
Summary: Sample
License: MIT
Requires: qt5-qtsvg >= 5.6
Requires: libfoo.so.1()(64bit)
%description
Sample
%build
printf '#include <stdio.h>\nint main(void){puts("hi");return 0;}\n' > hello.c
gcc -O2 -o hello hello.c
%install
d=%{buildroot}/usr/share/org.example.sample
mkdir -p %{buildroot}/usr/bin %{buildroot}/etc $d/links $d/empty
install -m 0755 hello %{buildroot}/usr/bin/org.example.sample
printf 'shared text\n' > $d/links/a
ln $d/links/a $d/links/b
ln $d/links/a $d/links/c
ln -s ../../bin/org.example.sample $d/run
mkfifo $d/fifo
: > $d/zero
seq 1 60000 > $d/big.txt
printf 'key=value\n' > %{buildroot}/etc/org.example.sample.conf
%files
%attr(0750, daemon, bin) /usr/bin/org.example.sample
%dir %attr(0700, -, -) /usr/share/org.example.sample
%dir /usr/share/org.example.sample/empty
/usr/share/org.example.sample/links
/usr/share/org.example.sample/run
/usr/share/org.example.sample/fifo
/usr/share/org.example.sample/zero
/usr/share/org.example.sample/big.txt
%config %attr(0644, root, root) /etc/org.example.sample.conf
%dev(c, 1, 3) %attr(0666, root, root) /dev/org.example.null
)";

const std::string kShare = "/usr/share/org.example.sample";

// Plain copy of an entry, so that it can be kept after the visitor has returned, then compared and
// printed.
struct Seen {
    EntryType type;
    std::string path;
    std::string linkTarget;
    // Mode bits without the file type, such as 0644. The two iterators differ for links: the file
    // list gives 0, while the payload gives 0777 for the symbolic link and 0644 for the hard
    // links.
    unsigned permissions;
    bool imaSigned;

    bool operator==(const Seen &) const = default;
};

// gtest uses this to show entries that differ. The number base sticks to a stream, so it is set
// back to decimal after the permissions.
std::ostream &operator<<(std::ostream &out, const Seen &seen)
{
    return out << static_cast<int>(seen.type) << " " << seen.path << " -> '" << seen.linkTarget << "' " << std::oct
               << seen.permissions << std::dec << (seen.imaSigned ? " ima" : "");
}

// Called with the entries of ExtractFileIterator too, so that type has to stay convertible to
// FileIterator::Entry.
Seen seen(const FileIterator::Entry &entry)
{
    return {entry.type, entry.path.string(), entry.linkTarget.string(), entry.permissions, entry.imaSigned};
}

// A file that cannot be opened yields an empty string, the same as an empty file. Tests that care
// about the difference check separately that the file exists.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RpmPackage : public testing::Test {
protected:
    // Runs once for all tests of the fixture, as building the package compiles a program and
    // unpacking it starts two more.
    static void SetUpTestSuite()
    {
        s_builder = std::make_unique<RpmBuilder>();
        s_package = s_builder->build(kSampleSpec);
        s_payload = std::make_unique<TempDir>("payload");
        // rpm2cpio writes the archive to its standard output, which is then passed to cpio as
        // input.
        const auto archive = TestSupport::Process::run({"rpm2cpio", s_package.string()});
        ASSERT_EQ(archive.exitCode, 0) << archive.err;
        TestSupport::ProcessOptions options;
        options.input = archive.out;
        // cpio unpacks relative to its working directory, so this keeps the sample's /usr and /etc
        // below the temporary directory.
        options.workingDirectory = s_payload->path().string();
        const auto extracted = TestSupport::Process::run({"cpio", "-idm", "--quiet"}, options);
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    }
    // Releases both helpers at the end of the suite instead of leaving them to the destruction of
    // static objects at program exit.
    static void TearDownTestSuite()
    {
        s_payload.reset();
        s_builder.reset();
    }

    // The file's content as rpm2cpio and cpio extract it.
    static std::string oracleContent(const fs::path &packagePath)
    {
        // relative_path() drops the leading slash. Appending an absolute path would replace the
        // directory, and the test would read the machine's own /etc or /usr instead.
        return readFile(s_payload->path() / packagePath.relative_path());
    }

    // Static because gtest makes a new fixture object for each test, while the package is to be
    // built once.
    static inline std::unique_ptr<RpmBuilder> s_builder;
    static inline fs::path s_package;
    static inline std::unique_ptr<TempDir> s_payload;
};

TEST_F(RpmPackage, ReaderAgreesWithRpmOnTags)
{
    const auto reader = Reader::fromFile(s_package);
    // The query prints one line per tag, so the lines have to be in the order in which they are
    // compared below.
    const auto oracle = TestSupport::rpmQuery(s_package, "%{NAME}\n%{VERSION}\n%{RELEASE}\n%{ARCH}\n");
    ASSERT_EQ(oracle.size(), 4u);
    EXPECT_EQ(reader.stringTag(RPMTAG_NAME), oracle[0]);
    EXPECT_EQ(reader.stringTag(RPMTAG_VERSION), oracle[1]);
    EXPECT_EQ(reader.stringTag(RPMTAG_RELEASE), oracle[2]);
    EXPECT_EQ(reader.stringTag(RPMTAG_ARCH), oracle[3]);
    // The tag is expected to exist: for a missing one rpm would print "(none)", which differs from
    // the fallback given here.
    EXPECT_EQ(reader.stringTag(RPMTAG_PAYLOADCOMPRESSOR, "none"),
              TestSupport::rpmQuery(s_package, "%{PAYLOADCOMPRESSOR}\n")[0]);
}

// The two tags fail for different reasons: the sample sets no vendor, and the size is a number and
// not a string. Both are reported alike, with the tag's number in the message, and a given
// fallback replaces either error.
TEST_F(RpmPackage, MissingOrNonStringTagFailsOrFallsBack)
{
    const auto reader = Reader::fromFile(s_package);
    for (rpmTagVal tag : {RPMTAG_VENDOR, RPMTAG_SIZE}) {
        SCOPED_TRACE(tag);
        TestSupport::expectError([&] { reader.stringTag(tag); }, Common::ErrorCode::BadPackageFileFormat,
                                 "Couldn't retrieve rpm tag from package (type=" + std::to_string(tag) + ")");
        EXPECT_EQ(reader.stringTag(tag, "fallback"), "fallback");
    }
}

TEST_F(RpmPackage, DependencyNamesDropVersionConstraints)
{
    const auto reader = Reader::fromFile(s_package);
    // The query's brackets print one line per element, so order and repeated names are compared as
    // well. The sample's "qt5-qtsvg >= 5.6" has to appear as "qt5-qtsvg".
    EXPECT_EQ(reader.dependencies(RPMTAG_REQUIRENAME), TestSupport::rpmQuery(s_package, "[%{REQUIRENAME}\n]"));
    const auto provides = reader.dependencies(RPMTAG_PROVIDENAME);
    EXPECT_EQ(provides, TestSupport::rpmQuery(s_package, "[%{PROVIDENAME}\n]"));
    // rpm adds the package's own name to what it provides. Looking for it makes sure that the
    // comparison above was not one of two empty lists.
    EXPECT_NE(std::find(provides.begin(), provides.end(), "org.example.sample"), provides.end());
    // A kind of dependency the package does not have gives an empty list, not an error as with
    // stringTag.
    EXPECT_TRUE(reader.dependencies(RPMTAG_CONFLICTNAME).empty());
}

// The sample has 13 entries, of which the FIFO and the device node are left out with a warning
// each.
TEST_F(RpmPackage, FileListHasEveryEntryButSpecialFiles)
{
    std::vector<Seen> visited;
    const std::string log = TestSupport::capturedOutput([&] {
        FileIterator(s_package).forEach([&](const FileIterator::Entry &entry) {
            visited.push_back(seen(entry));
            return false;
        });
    });

    // Compared in order, as the list is sorted by path. The first member of the hard-link set
    // counts as the file, and the others name it as their target. The symbolic link keeps its
    // target as written, and the %config file is the one entry without imaSigned.
    const std::vector<Seen> expected{
        {EntryType::File, "/etc/org.example.sample.conf", "", 0644, false},
        {EntryType::File, "/usr/bin/org.example.sample", "", 0750, true},
        {EntryType::Directory, kShare, "", 0700, true},
        {EntryType::File, kShare + "/big.txt", "", 0644, true},
        {EntryType::Directory, kShare + "/empty", "", 0755, true},
        {EntryType::Directory, kShare + "/links", "", 0755, true},
        {EntryType::File, kShare + "/links/a", "", 0644, true},
        {EntryType::Hardlink, kShare + "/links/b", kShare + "/links/a", 0, true},
        {EntryType::Hardlink, kShare + "/links/c", kShare + "/links/a", 0, true},
        {EntryType::Symlink, kShare + "/run", "../../bin/org.example.sample", 0, true},
        {EntryType::File, kShare + "/zero", "", 0644, true},
    };
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(log, "[W] Unexpected entry type in rpm package\n[W] Unexpected entry type in rpm package\n");

    // Modes as rpm reports them.
    std::map<std::string, unsigned> modes;
    for (const auto &line : TestSupport::rpmQuery(s_package, "[%{FILENAMES} %{FILEMODES:octal}\n]")) {
        // Splits at the last blank, so that a blank inside a path would do no harm.
        const auto blank = line.rfind(' ');
        // The mask removes the file type: for the program rpm reports 0100750, which leaves 0750.
        modes[line.substr(0, blank)] = std::stoul(line.substr(blank + 1), nullptr, 8) & 0777;
    }
    for (const auto &entry : visited) {
        // Links are passed over, because the file list gives them permissions of 0.
        if (entry.type == EntryType::File || entry.type == EntryType::Directory) {
            EXPECT_EQ(entry.permissions, modes.at(entry.path)) << entry.path;
        }
    }
}

TEST_F(RpmPackage, FileListVisitStopsWhenAsked)
{
    std::vector<std::string> paths;
    // Built from a Reader here, where the test above passes a path, so both constructors are used.
    FileIterator iterator(Reader::fromFile(s_package));
    iterator.forEach([&](const FileIterator::Entry &entry) {
        paths.push_back(entry.path.string());
        return entry.type == EntryType::Directory;
    });
    // The entry for which the visitor returned true is the last one seen: two files come before
    // the first directory.
    EXPECT_EQ(paths, (std::vector<std::string>{"/etc/org.example.sample.conf", "/usr/bin/org.example.sample", kShare}));
}

// The order of the payload is not that of the file list, so paths are compared without it. What
// must hold is that the hard links come right after their file, since whoever unpacks them needs
// the target first.
TEST_F(RpmPackage, PayloadDeliversEachFileOnceWithHardLinksAfterTheirContent)
{
    std::vector<Seen> visited;
    const std::string log = TestSupport::capturedOutput([&] {
        ExtractFileIterator(s_package).forEach([&](const ExtractFileIterator::Entry &entry) {
            visited.push_back(seen(entry));
            if (entry.type == EntryType::File)
                entry.skipContent();
            return false;
        });
    });
    EXPECT_EQ(log, "[W] Unexpected entry type in rpm package\n[W] Unexpected entry type in rpm package\n");

    const std::set<std::string> expectedPaths{"/etc/org.example.sample.conf",
                                              "/usr/bin/org.example.sample",
                                              kShare,
                                              kShare + "/big.txt",
                                              kShare + "/empty",
                                              kShare + "/links",
                                              kShare + "/links/a",
                                              kShare + "/links/b",
                                              kShare + "/links/c",
                                              kShare + "/run",
                                              kShare + "/zero"};
    // A multiset keeps repeated paths, so an entry delivered twice makes the comparison fail; a
    // set would hide it.
    std::multiset<std::string> paths;
    for (const auto &entry : visited)
        paths.insert(entry.path);
    EXPECT_EQ(paths, std::multiset<std::string>(expectedPaths.begin(), expectedPaths.end()));

    const auto a =
        std::find_if(visited.begin(), visited.end(), [](const Seen &s) { return s.path == kShare + "/links/a"; });
    // Makes sure that two more entries follow before they are accessed by index.
    ASSERT_LE(a + 3, visited.end());
    EXPECT_EQ(a[0], (Seen{EntryType::File, kShare + "/links/a", "", 0644, true}));
    // Unlike in the file list, the hard links carry the file's permissions here and are not marked
    // as imaSigned.
    EXPECT_EQ(a[1], (Seen{EntryType::Hardlink, kShare + "/links/b", kShare + "/links/a", 0644, false}));
    EXPECT_EQ(a[2], (Seen{EntryType::Hardlink, kShare + "/links/c", kShare + "/links/a", 0644, false}));

    const std::vector<Seen> others{
        {EntryType::File, "/etc/org.example.sample.conf", "", 0644, false},
        {EntryType::File, "/usr/bin/org.example.sample", "", 0750, true},
        {EntryType::Directory, kShare, "", 0700, true},
        {EntryType::Symlink, kShare + "/run", "../../bin/org.example.sample", 0777, true},
        {EntryType::File, kShare + "/zero", "", 0644, true},
    };
    // Looks for each entry at any position, and compares all of its fields.
    for (const auto &entry : others)
        EXPECT_NE(std::find(visited.begin(), visited.end(), entry), visited.end()) << entry;
}

// Compares each file's bytes with the copy unpacked by cpio. Content that was taken short or too
// far would also spoil the entries after it.
TEST_F(RpmPackage, PayloadContentMatchesTheArchive)
{
    TempDir written("written");
    size_t files = 0;
    ExtractFileIterator(s_package).forEach([&](const ExtractFileIterator::Entry &entry) {
        if (entry.type != EntryType::File)
            return false;
        ++files;
        // Alternate the two ways of taking content so that both leave the archive in step.
        if (files % 2) {
            const auto bytes = entry.readContent();
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), oracleContent(entry.path)) << entry.path;
        } else {
            // The running number serves as the name, so that files from different directories do
            // not overwrite each other.
            const auto target = written / std::to_string(files);
            entry.writeContentTo(target);
            EXPECT_TRUE(fs::is_regular_file(target));
            EXPECT_EQ(readFile(target), oracleContent(entry.path)) << entry.path;
        }
        return false;
    });
    // The configuration file, the program, big.txt, links/a and zero. The two hard links are not
    // counted, as they arrive as links without content of their own.
    EXPECT_EQ(files, 5u);
    // Confirms that big.txt needs more than one fill of the 128 KiB buffer: the numbers from 1 to
    // 60000 with their line ends take 348894 bytes.
    EXPECT_GT(oracleContent(kShare + "/big.txt").size(), 0x20000u);
}

TEST_F(RpmPackage, EmptyFileReadsNothingAndWritesAnEmptyFile)
{
    TempDir written("written");
    ExtractFileIterator(s_package).forEach([&](const ExtractFileIterator::Entry &entry) {
        if (entry.path != kShare + "/zero")
            return false;
        // An empty file has no data to write, yet the target still has to be created. Reading
        // afterwards must then return nothing rather than fail.
        entry.writeContentTo(written / "zero");
        EXPECT_TRUE(entry.readContent().empty());
        return true;
    });
    // Stops the test if the file is missing, since fs::file_size would throw.
    ASSERT_TRUE(fs::exists(written / "zero"));
    EXPECT_EQ(fs::file_size(written / "zero"), 0u);
}

// A file and its hard links belong together: stopping at the file must not lose the links, or the
// result would lack paths that share its content. Nothing beyond the links may follow.
TEST_F(RpmPackage, StopOnAHardLinkedFileStillDeliversItsLinks)
{
    std::vector<std::string> afterStop;
    bool stopped = false;
    ExtractFileIterator(s_package).forEach([&](const ExtractFileIterator::Entry &entry) {
        if (stopped)
            afterStop.push_back(entry.path.string() + (entry.type == EntryType::Hardlink ? " link" : ""));
        // Set after the check above, so that the file itself is not recorded. It stays true, and
        // the visitor keeps asking to stop when the links arrive.
        stopped = stopped || entry.path == kShare + "/links/a";
        return stopped;
    });
    EXPECT_EQ(afterStop, (std::vector<std::string>{kShare + "/links/b link", kShare + "/links/c link"}));
}

// Covers a target that cannot be opened and one that opens but cannot take data: /dev/full fails
// writes as if the disk had no space left.
TEST_F(RpmPackage, ContentWriteFailuresNameThePath)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "needs the device /dev/full";
    struct Case {
        fs::path target;
        std::string message;
    } cases[] = {
        {"/nonexistent-dir/x", "Couldn't open file for writing rpm content: /nonexistent-dir/x"},
        {"/dev/full", "Couldn't write rpm package content to /dev/full"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        ExtractFileIterator(s_package).forEach([&](const ExtractFileIterator::Entry &entry) {
            // Uses the largest file, so that data really has to be written; an empty one would not
            // get as far as an error.
            if (entry.path != kShare + "/big.txt")
                return false;
            TestSupport::expectError([&] { entry.writeContentTo(c.target); }, Common::ErrorCode::Filesystem, c.message);
            return true;
        });
    }
}

TEST(RpmPayloadCompression, EveryCompressorIsRead)
{
    // The values name a level and a compressor in rpm's notation: gzip, xz, zstd and finally no
    // compression.
    for (const char *payload : {"w9.gzdio", "w2.xzdio", "w3.zstdio", "w0.ufdio"}) {
        SCOPED_TRACE(payload);
        // A new builder for each round, so that a setting does not carry over to the next.
        RpmBuilder builder;
        builder.define("_binary_payload", payload);
        const auto package = builder.build(R"(
Name: compressed
Version: 1
Release: 1
Summary: s
License: MIT
BuildArch: noarch
%description
s
%install
mkdir -p %{buildroot}/usr/share/compressed
seq 1 1000 > %{buildroot}/usr/share/compressed/numbers
%files
/usr/share/compressed
)");
        std::string content;
        ExtractFileIterator(package).forEach([&](const ExtractFileIterator::Entry &entry) {
            // The package also lists the directory, which has no content to read.
            if (entry.type == EntryType::File) {
                const auto bytes = entry.readContent();
                content.assign(bytes.begin(), bytes.end());
            }
            return false;
        });
        EXPECT_EQ(content.substr(0, 4), "1\n2\n");
        // The size shows that the whole content came through, not merely the first block: 1 to
        // 1000 take 18 + 270 + 3600 + 5 = 3893 bytes.
        EXPECT_EQ(content.size(), TestSupport::Process::run({"seq", "1", "1000"}).out.size());
    }
}

// Separates a file that cannot be opened from one that opens but is no package. For the latter,
// Reader and both iterators must agree on code and message, and must fail on construction, before
// a visitor is involved.
TEST(RpmPackageFile, UnreadableFilesFailWithTheirCode)
{
    TempDir dir("bad-packages");
    TestSupport::expectError([&] { Reader::fromFile(dir / "missing.rpm"); }, Common::ErrorCode::FileNotFound,
                             "Couldn't open rpm package");
    for (const char *content : {"", "not an rpm package at all\n", "\xed\xab\xee\xdb\x03\x00"}) {
        SCOPED_TRACE(content);
        const auto path = dir.write("bad.rpm", content);
        TestSupport::expectError([&] { Reader::fromFile(path); }, Common::ErrorCode::BadPackageFileFormat,
                                 "Couldn't read rpm package");
        TestSupport::expectError([&] { FileIterator{path}; }, Common::ErrorCode::BadPackageFileFormat,
                                 "Couldn't read rpm package");
        TestSupport::expectError([&] { ExtractFileIterator{path}; }, Common::ErrorCode::BadPackageFileFormat,
                                 "Couldn't read rpm package");
    }
}

// The cuts range from the first hundredth of the file to just before its end. None of them may let
// forEach return normally, because a caller would then take a partial set of files for the whole
// package.
TEST_F(RpmPackage, TruncatedPackageNeverLooksComplete)
{
    TempDir dir("truncated");
    const std::string whole = readFile(s_package);
    for (const double fraction : {0.01, 0.2, 0.5, 0.8, 0.95, 0.999}) {
        SCOPED_TRACE(fraction);
        const auto path = dir.write("truncated.rpm", whole.substr(0, static_cast<size_t>(whole.size() * fraction)));
        try {
            ExtractFileIterator(path).forEach([](const ExtractFileIterator::Entry &entry) {
                if (entry.type == EntryType::File)
                    entry.skipContent();
                return false;
            });
            ADD_FAILURE() << "a truncated payload was read to its end";
        } catch (const std::system_error &error) {
            // Where the cut falls decides at which stage reading fails, so either of two codes is
            // accepted.
            EXPECT_TRUE(error.code() == Common::make_error_code(Common::ErrorCode::BadPackageFileFormat) ||
                        error.code() == Common::make_error_code(Common::ErrorCode::Internal))
                << error.what();
        }
    }
}

TEST_F(RpmPackage, PayloadCutBeforeItsTrailerFailsRatherThanEndingEarly)
{
    TempDir dir("truncated");
    const std::string whole = readFile(s_package);
    // Loses just the last 16 bytes, so the header is intact and the failure has to come from
    // reading the payload. Here the exact code and message are required, and the visitor does not
    // touch any content.
    const auto path = dir.write("truncated.rpm", whole.substr(0, whole.size() - 16));
    TestSupport::expectError(
        [&] { ExtractFileIterator(path).forEach([](const ExtractFileIterator::Entry &) { return false; }); },
        Common::ErrorCode::BadPackageFileFormat, "Couldn't read rpm package payload");
}

} // namespace

namespace {

// Numbers of header tags for the CraftedRpm helpers, which change the package's bytes directly.
constexpr std::uint32_t kFileSizesTag = 1028;
constexpr std::uint32_t kFileLinkTosTag = 1036;
constexpr std::uint32_t kPayloadFlagsTag = 1126;
constexpr std::uint32_t kClassDictionaryTag = 1142;
// Renaming a tag to this number makes it look missing to a reader that asks for the original one.
constexpr std::uint32_t kUnknownTag = 0x7ffe;

// The sample package as someone crafting it would change it, with its header checksums written anew.
fs::path crafted(const fs::path &package, const TempDir &directory, const std::function<bool(std::string &)> &change)
{
    std::string bytes = readFile(package);
    // The change reports whether it succeeded, so that a test cannot pass on an unchanged package.
    EXPECT_TRUE(change(bytes));
    // Needed so that the package is judged by the altered tag. With stale checksums it would be
    // refused for those, and the test would prove nothing.
    EXPECT_TRUE(CraftedRpm::recomputeHeaderDigests(bytes));
    const fs::path path = directory / "crafted.rpm";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace

TEST_F(RpmPackage, UnsignedLinkWithoutTargetIsAMalformedPackageNotACrash)
{
    const TempDir directory("crafted");
    const fs::path package = crafted(s_package, directory, [](std::string &bytes) {
        return CraftedRpm::renameTag(bytes, kFileLinkTosTag, kUnknownTag);
    });
    // The missing targets must not matter until the files are visited; this also shows that the
    // errors below come from the links and not from the header as a whole.
    ASSERT_NO_THROW(Reader::fromFile(package)) << "the checksums must still hold";
    const std::string message = "Couldn't read the target of a link in rpm package";
    TestSupport::expectError([&] { FileIterator(package).forEach([](const auto &) { return false; }); },
                             Common::ErrorCode::BadPackageFileFormat, message);
    // The same message is required when the payload is read, as a caller may use either iterator.
    TestSupport::expectError(
        [&] {
            ExtractFileIterator(package).forEach([](const ExtractFileIterator::Entry &entry) {
                if (entry.type == EntryType::File)
                    entry.skipContent();
                return false;
            });
        },
        Common::ErrorCode::BadPackageFileFormat, message);
}

TEST_F(RpmPackage, FileTagOfAnotherTypeIsAMalformedPackageBeforeLibrpmReadsIt)
{
    const TempDir directory("crafted");
    // The class dictionary, a list of strings, becomes the payload flags' single string.
    const fs::path package = crafted(s_package, directory, [](std::string &bytes) {
        // The order matters: the class dictionary has to give up its number first, or two entries
        // would share it once the payload flags take it over.
        return CraftedRpm::renameTag(bytes, kClassDictionaryTag, kUnknownTag) &&
               CraftedRpm::renameTag(bytes, kPayloadFlagsTag, kClassDictionaryTag);
    });
    TestSupport::expectError([&] { Reader::fromFile(package); }, Common::ErrorCode::BadPackageFileFormat,
                             "Couldn't read rpm package");
    // The iterator has to refuse the package on construction too, before it uses the file tags.
    TestSupport::expectError([&] { FileIterator{package}; }, Common::ErrorCode::BadPackageFileFormat,
                             "Couldn't read rpm package");
}

TEST_F(RpmPackage, DeclaredFileSizeReservesNoMoreThanThePackageFileHolds)
{
    const TempDir directory("crafted");
    // The configuration file (second in the sorted file list) claims 4 GiB of content.
    const fs::path package = crafted(s_package, directory, [](std::string &bytes) {
        // Index 1 counts from zero: /dev/org.example.null sorts ahead of /etc, so the
        // configuration file comes second. The value is one byte less than 4 GiB.
        return CraftedRpm::setInt32(bytes, kFileSizesTag, 1, 0xffffffffu);
    });
    // With the address space a little larger than now, reserving the claimed size fails at once.
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = 2ull << 30;
            ::setrlimit(RLIMIT_AS, &limit);
            try {
                // Runs in the child process of EXPECT_EXIT, so the lowered limit ends with it. The
                // limit of 2 GiB is below the claimed size, so an attempt to reserve all of it
                // throws std::bad_alloc.
                ExtractFileIterator(package).forEach([](const ExtractFileIterator::Entry &entry) {
                    if (entry.type != EntryType::File)
                        return false;
                    // The other files are skipped, since only the content with the false size is
                    // of interest.
                    if (entry.path != "/etc/org.example.sample.conf") {
                        entry.skipContent();
                        return false;
                    }
                    entry.readContent();
                    return true;
                });
                // Reading to the end and refusing with Common::Error both count as success; the
                // test rules out just the failed allocation. _Exit leaves at once, without running
                // the exit handlers of the test program.
                std::_Exit(0);
            } catch (const Common::Error &) {
                std::_Exit(0);
            } catch (const std::bad_alloc &) {
                // Exit code 1 marks an allocation that failed, which fails the test.
                std::_Exit(1);
            }
        },
        testing::ExitedWithCode(0), "");
}
