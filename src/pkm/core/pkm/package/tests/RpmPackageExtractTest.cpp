/*
 * Tests how a verified package is unpacked into a temporary directory, with its payload paths
 * mapped to the layout of an installed package. Whole packages go through build() and extract(),
 * and the result is compared with what cpio unpacks, with rpm queries and with the signatures in
 * the package. Links and directories are also tested one at a time, on a package object made
 * without a file. Files are written below temp, while rewritten symbolic links name their place
 * below target, where the tree is to live later. The refusal tests check that nothing appears
 * outside temp and that target is not created.
 */
#include "package/RpmPackage.h"

#include "foundation/tests/ExpectError.h"
#include "foundation/tests/RpmQuery.h"
#include "package/PackageMappings.h"
#include "package/tests/PackageFixtures.h"
#include "support/Process.h"
#include "support/SignedRpm.h"
#include "validator/tests/CapturedStderr.h"
#include "validator/tests/ValidationRoot.h"

#include <PackageSignatures/Certificate.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Common::Rpm::EntryType;
using Common::Rpm::FileIterator;
using Core::PKM::RpmPackage;
using TestSupport::builtPackage;
using TestSupport::expectError;
using TestSupport::kViewerId;
using TestSupport::SignedRpm;
using TestSupport::TempDir;
using TestSupport::TestPki;

namespace {

const std::string kBinary = "/usr/bin/ru.example.viewer";
const std::string kShare = "/usr/share/ru.example.viewer";
// The length is given because the text contains a zero byte: 8 characters, the zero and 9 more
// make 18. Without it the string would end after "trustlet".
const std::string kTrustlet = std::string("trustlet\0signature", 18);

std::string readWhole(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat so that a symbolic link is described itself and not the file it leads to. If the call
// fails, the test is marked as failed but goes on with a zeroed structure.
struct stat lstatOf(const fs::path &path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The payload as rpm2cpio and cpio unpack it, the oracle of the extraction.
void unpackWithCpio(const fs::path &package, const fs::path &directory)
{
    // The archive travels through memory: the output of rpm2cpio becomes the input of cpio, which
    // unpacks relative to its working directory. An ASSERT here leaves this helper and not the
    // test that called it.
    const auto archive = TestSupport::Process::run({"rpm2cpio", package.string()});
    ASSERT_EQ(archive.exitCode, 0) << archive.err;
    TestSupport::ProcessOptions options;
    options.input = archive.out;
    options.workingDirectory = directory.string();
    const auto unpacked = TestSupport::Process::run({"cpio", "-idm", "--quiet"}, options);
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
}

// Paths are returned relative to the directory so that two trees in different places can be
// compared. Symbolic links are listed but not entered, which is the default of the iterator.
std::set<fs::path> treeBelow(const fs::path &directory)
{
    std::set<fs::path> paths;
    for (const auto &entry : fs::recursive_directory_iterator(directory))
        paths.insert(fs::relative(entry.path(), directory));
    return paths;
}

// Sets up a validation root with the shared authority and two fixed places: temp, where extraction
// writes, and target, the versioned directory that rewritten links point to.
class RpmPackageExtract : public testing::Test {
protected:
    void SetUp() override
    {
        TestPki::shared().installAuthority(root.path());
        // The viewer's %config file makes rpmbuild add config() dependencies, which the header rules
        // count as errors: a device in developer mode takes such a package.
        root.setDeveloperMode("[developermode]\nvalidationEnabled=false\n");
    }

    std::shared_ptr<RpmPackage> build(const fs::path &file) const
    {
        return RpmPackage::Builder(root / "opt/pkm/tmp").setPath(file).build();
    }

    // Gives the place in temp where a payload path should land, using the package's own mappings.
    // For example, /usr/share/ru.example.viewer/data becomes data/data below temp.
    fs::path mapped(const std::shared_ptr<RpmPackage> &package, const std::string &payloadPath) const
    {
        return temp / Core::PKM::mapPackagePath(payloadPath, package->mappings());
    }

    TestSupport::ValidationRoot root;
    // Lies in the same directory in which the builder keeps its private copies.
    fs::path temp = root / ("opt/pkm/tmp/" + kViewerId + ".a1b2c3");
    fs::path target = root / ("opt/app/" + kViewerId + "/1.0-3");
};

} // namespace

TEST_F(RpmPackageExtract, UnpacksThePayloadInThePackageLayoutAsCpioDoes)
{
    const fs::path file = SignedRpm(builtPackage(TestSupport::kViewerSpec)).trustlet(kBinary, kTrustlet).sign();
    const auto package = build(file);

    const auto extracted = package->extract(temp, target);

    EXPECT_EQ(extracted.directory(), temp);
    EXPECT_EQ(extracted.id(), kViewerId);
    EXPECT_EQ(extracted.version(), "1.0-3");
    EXPECT_EQ(extracted.orgName(), "ru.example");
    EXPECT_EQ(extracted.appName(), "viewer");

    TempDir oracle("cpio");
    unpackWithCpio(file, oracle.path());
    std::set<fs::path> expectedTree;
    for (const auto &payloadPath : TestSupport::rpmQuery(file, "[%{FILENAMES}\n]")) {
        SCOPED_TRACE(payloadPath);
        const fs::path local = mapped(package, payloadPath);
        const fs::path reference = oracle / fs::path(payloadPath).relative_path();
        // Adds the path and each of its parents, since a directory may exist in the tree without
        // being a payload entry. For data/data/readme.txt this adds the file, then data/data, then
        // data, and stops at the empty path.
        for (fs::path part = fs::relative(local, temp); !part.empty(); part = part.parent_path())
            expectedTree.insert(part);
        // The mode holds the file type as well as the permissions, so a link unpacked as a plain
        // file would fail here.
        const auto got = lstatOf(local);
        const auto want = lstatOf(reference);
        EXPECT_EQ(got.st_mode, want.st_mode);
        if (S_ISREG(want.st_mode)) {
            EXPECT_EQ(readWhole(local), readWhole(reference));
        }
        if (S_ISLNK(want.st_mode)) {
            EXPECT_EQ(fs::read_symlink(local), fs::read_symlink(reference));
        }
    }
    // Comparing whole sets also catches extra files, which the loop above cannot see.
    EXPECT_EQ(treeBelow(temp), expectedTree);

    const fs::path data = mapped(package, kShare + "/data");
    EXPECT_EQ(fs::read_symlink(data / "readme-link.txt"), "readme.txt");
    // Equal inode numbers show that the three names are hard links to one file and not copies with
    // the same content.
    EXPECT_EQ(lstatOf(data / "shared-a").st_ino, lstatOf(data / "shared-b").st_ino);
    EXPECT_EQ(lstatOf(data / "shared-a").st_ino, lstatOf(data / "shared-c").st_ino);
    EXPECT_EQ(fs::file_size(data / "empty"), 0u);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(RpmPackageExtract, SignedFilesCarryTheDeveloperSignaturesAndTheAppId)
{
    const fs::path file = SignedRpm(builtPackage(TestSupport::kViewerSpec)).trustlet(kBinary, kTrustlet).sign();
    const auto package = build(file);
    package->extract(temp, target);

    const auto developer = PackageSignatures::developerCmsFromVector(package->signatures());
    ASSERT_TRUE(developer);
    // The three queries list one line for each file in header order, so one index fits all of them
    // and also selects the file's signature in the developer's CMS.
    const auto paths = TestSupport::rpmQuery(file, "[%{FILENAMES}\n]");
    const auto flags = TestSupport::rpmQuery(file, "[%{FILEFLAGS:fflags}\n]");
    const auto modes = TestSupport::rpmQuery(file, "[%{FILEMODES:perms}\n]");
    int signedFiles = 0;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        SCOPED_TRACE(paths[index]);
        const fs::path local = mapped(package, paths[index]);
        // The first character of the permission string gives the type, and "-" is a regular file.
        // Directories and links are skipped.
        if (modes[index].front() != '-')
            continue;
        // The flag "c" marks a configuration file. Such files must carry neither the app id nor a
        // signature.
        const bool config = flags[index].find('c') != std::string::npos;
        const auto ima = developer->fileSignature(index);
        if (config) {
            EXPECT_EQ(TestSupport::extendedAttribute(local, "security.appid"), std::nullopt);
            EXPECT_EQ(TestSupport::extendedAttribute(local, "security.ima"), std::nullopt);
            continue;
        }
        ++signedFiles;
        EXPECT_EQ(TestSupport::extendedAttribute(local, "security.appid"), kViewerId);
        ASSERT_FALSE(ima.empty());
        EXPECT_EQ(TestSupport::extendedAttribute(local, "security.ima"), std::string(ima.begin(), ima.end()));
        // The trustlet was given for the main binary alone, so the other signed files must not
        // have this attribute.
        EXPECT_EQ(TestSupport::extendedAttribute(local, "user.TA.shdr"),
                  paths[index] == kBinary ? std::optional(kTrustlet) : std::nullopt);
    }
    // Guards against a loop that skips everything and so passes without having checked a file.
    EXPECT_GE(signedFiles, 8);
}

TEST_F(RpmPackageExtract, ReadsTheBytesThatWereVerifiedEvenWhenTheFileIsReplaced)
{
    const fs::path original = SignedRpm(builtPackage(TestSupport::kViewerSpec)).sign();
    // The builder gets a file at a path of the test's own, which can then be overwritten without
    // touching the signed original.
    const fs::path file = root.write("incoming/viewer.rpm", readWhole(original));
    const auto package = build(file);

    // Swapped for another package between verification and extraction.
    fs::copy_file(SignedRpm(builtPackage(TestSupport::smallSpec(kViewerId))).sign(), file,
                  fs::copy_options::overwrite_existing);
    package->extract(temp, target);

    // The binary comes from the viewer package and data.txt stands for the replacement. The
    // replacement has the same id, so its files would be mapped in the same way if they were read.
    EXPECT_TRUE(fs::exists(mapped(package, kBinary)));
    EXPECT_FALSE(fs::exists(mapped(package, kShare + "/data.txt")));
}

namespace {

// The viewer's facts without a package file, for the link and directory operations alone.
std::shared_ptr<RpmPackage> viewerFacts()
{
    // The real developer certificate is needed because its key id goes into the mappings. Path,
    // entries and signatures stay empty, so this object suits extractLink and extractDirectory but
    // has no payload for extract().
    auto certificate = PackageSignatures::Certificate::readCertificateFromFile(
        TestPki::shared().developer("regular").certificate.string());
    auto mappings = Core::PKM::packageMappings(kViewerId, certificate.keyId(), "ru.example", "viewer",
                                               Core::PKM::MappingKind::Payload);
    return std::make_shared<RpmPackage>(kViewerId, "1.0-3", "noarch", Core::PKM::PackageDeveloper("", "", {}),
                                        Core::PKM::PackageSource("", "", {}), "ru.example", "viewer", fs::path(),
                                        RpmPackage::Entries{}, std::move(mappings),
                                        std::vector<PackageSignatures::Cms>{}, std::move(certificate));
}

// Builds a single payload entry. The mode 0750 is unusual enough for a later check to tell it from
// default directory permissions.
FileIterator::Entry entry(EntryType type, const std::string &path, const std::string &linkTarget = {})
{
    FileIterator::Entry entry;
    entry.type = type;
    entry.path = path;
    entry.linkTarget = linkTarget;
    entry.permissions = 0750;
    return entry;
}

} // namespace

TEST_F(RpmPackageExtract, SymbolicLinksKeepTheirTextOnlyWhenItStaysInTheirDirectory)
{
    const auto package = viewerFacts();
    // The link itself is created below temp, but a rewritten text names the final place below
    // target, so it becomes right once the tree stands there.
    const fs::path data = target / "data/data";
    // The first two texts are kept, as they do not climb above the link's own directory at any
    // point. "a/../../viewer.conf" goes one down and two up, so it is resolved to data/viewer.conf
    // below target. Absolute payload paths go through the mappings, and a leading "./" is enough
    // to have the text rewritten as well.
    struct Case {
        std::string linkTarget;
        fs::path expected;
    } cases[] = {
        {"libx.so.1", "libx.so.1"},
        {"sub/../readme.txt", "sub/../readme.txt"},
        {kShare + "/data/readme.txt", data / "readme.txt"},
        {kBinary, target / "bin/ru.example.viewer"},
        {"../viewer.conf", target / "data/viewer.conf"},
        {"./readme.txt", data / "readme.txt"},
        {"a/../../viewer.conf", target / "data/viewer.conf"},
    };
    // Each row needs a new link name, because a path that already exists is refused.
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.linkTarget);
        const std::string link = kShare + "/data/link-" + std::to_string(++number);
        package->extractLink(temp, target, entry(EntryType::Symlink, link, c.linkTarget));
        EXPECT_EQ(fs::read_symlink(temp / "data/data" / ("link-" + std::to_string(number))), c.expected);
    }
}

TEST_F(RpmPackageExtract, HardLinksJoinTheFileAlreadyExtracted)
{
    const auto package = viewerFacts();
    // Puts the file where an earlier step of an extraction would have left it. The directory
    // "more" is not created here, so extractLink has to make it.
    const fs::path content = root.write(fs::relative(temp, root.path()) / "data/data/shared-a", "shared\n");

    package->extractLink(temp, target,
                         entry(EntryType::Hardlink, kShare + "/data/more/shared-b", kShare + "/data/shared-a"));

    // Unlike a symbolic link, a hard link is joined to the file in temp, since it needs a file
    // that exists at that moment.
    EXPECT_EQ(lstatOf(temp / "data/data/more/shared-b").st_ino, lstatOf(content).st_ino);
    expectError(
        [&] {
            package->extractLink(temp, target,
                                 entry(EntryType::Hardlink, kShare + "/data/more/shared-b", kShare + "/data/shared-a"));
        },
        ErrorCode::Filesystem,
        "Couldn't create hardlink " + (temp / "data/data/more/shared-b").string() + " pointing to " +
            (temp / "data/data/shared-a").string() + " (path already exists)");
}

TEST_F(RpmPackageExtract, PathsThatCouldLeaveTheDirectoryAreRefused)
{
    const auto package = viewerFacts();
    TempDir outside("outside");
    outside.write("secret", "secret\n");
    // Written as plain text, this path goes up past the root and then down into the outside
    // directory.
    const std::string climb = kShare + "/data/../../../../../../../../../.." + outside.path().string();
    // The rows with "/./", "//" and a final slash would not leave the directory, but they are
    // refused too: a payload path must be in its plain form.
    const FileIterator::Entry cases[] = {
        entry(EntryType::Directory, climb + "/made"),
        entry(EntryType::Directory, kShare + "/./data"),
        entry(EntryType::Directory, kShare + "//data"),
        entry(EntryType::Directory, kShare + "/data/"),
        entry(EntryType::Symlink, climb + "/link", "x"),
        entry(EntryType::Hardlink, kShare + "/data/passwd", climb + "/secret"),
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // In the hard link row the link's own path is fine and its target is the bad one, so the
        // message must name the target.
        const fs::path refused = c.type == EntryType::Hardlink ? c.linkTarget : c.path;
        const std::string message = "Package path is not allowed: " + refused.string();
        if (c.type == EntryType::Directory)
            expectError([&] { package->extractDirectory(temp, c); }, ErrorCode::BadPackageContent, message);
        else
            expectError([&] { package->extractLink(temp, target, c); }, ErrorCode::BadPackageContent, message);
    }
    EXPECT_EQ(treeBelow(outside.path()), std::set<fs::path>{"secret"});
    // treeBelow() throws on a missing directory, so temp itself must exist here, with nothing in
    // it.
    EXPECT_TRUE(treeBelow(temp).empty());
}

TEST_F(RpmPackageExtract, NothingIsCreatedThroughASymbolicLink)
{
    const auto package = viewerFacts();
    package->extractDirectory(temp, entry(EntryType::Directory, kShare + "/data/sub"));
    package->extractLink(temp, target, entry(EntryType::Symlink, kShare + "/data/inner", "sub"));

    // The link leads to a directory inside the package, and it is still refused: a link may not
    // stand in the middle of a path, wherever it points.
    expectError([&] { package->extractDirectory(temp, entry(EntryType::Directory, kShare + "/data/inner/x")); },
                ErrorCode::BadPackageContent,
                "Package path leads through a symbolic link: " + (temp / "data/data/inner").string());
    // Here the link is the last part of the path, so the case counts as an existing path and gives
    // Filesystem instead of BadPackageContent.
    expectError([&] { package->extractLink(temp, target, entry(EntryType::Symlink, kShare + "/data/inner", "sub")); },
                ErrorCode::Filesystem,
                "Couldn't create symlink " + (temp / "data/data/inner").string() +
                    " pointing to sub (path already exists)");
    // Nothing reached the directory behind the link, and its mode is still the one set by entry().
    EXPECT_TRUE(fs::is_empty(temp / "data/data/sub"));
    EXPECT_EQ(fs::status(temp / "data/data/sub").permissions(), fs::perms(0750));
}

TEST_F(RpmPackageExtract, PackageWithAFileBehindAnEscapingLinkWritesNothingOutside)
{
    // Stock rpmbuild packs a file "through" a link whose plain-looking text climbs out of the
    // package; written naively, the file would land in the outside directory.
    TempDir outside("outside");
    // The file has to exist while rpmbuild runs, because the spec lists it through the link.
    outside.write("planted", "planted\n");
    // The text starts with the real directory "a" and then goes up 40 levels. That is more than
    // the depth of the tree, and further steps up from the root stay at the root, so the outside
    // path that follows is reached from there.
    std::string climb = "a";
    for (int i = 0; i < 40; ++i)
        climb += "/..";
    const std::string spec = "Name: ru.example.escape\nVersion: 1\nRelease: 1\nSummary: Escape\nLicense: MIT\n"
                             "BuildArch: noarch\n%description\nEscape\n%install\n"
                             "d=%{buildroot}/usr/share/ru.example.escape\nmkdir -p $d/a\n"
                             "ln -s " +
                             climb + outside.path().string() +
                             " $d/z-evil\n"
                             "%files\n%dir /usr/share/ru.example.escape\n%dir /usr/share/ru.example.escape/a\n"
                             "/usr/share/ru.example.escape/z-evil\n/usr/share/ru.example.escape/z-evil/planted\n";
    const auto package = build(SignedRpm(TestSupport::RpmBuilder().build(spec)).sign());
    // With the file removed, its return would prove that extraction wrote through the link.
    fs::remove(outside / "planted");

    // Developer mode lets the header rules' error about the link pass, so extraction meets it.
    TestSupport::capturedStderr([&] {
        expectError([&] { package->extract(temp, target); }, ErrorCode::BadPackageContent,
                    "Package path leads through a symbolic link: " + (temp / "data/z-evil").string());
    });
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(RpmPackageExtract, ASymbolicLinkToNothingIsRefusedBeforeAnythingIsStored)
{
    // Links that lead somewhere through other links of the package pass; one that leads nowhere
    // is refused by its path even without validation.
    struct Case {
        // Shell lines for the install section of the spec, followed by the payload path that must
        // be refused; an empty path means that the package passes.
        std::string links;
        std::string refused;
    };
    // In the first row chained leads through dirlink to dir/file, which exists. In the second row
    // dirlink is good, but dir holds no file named missing, so broken leads nowhere.
    const std::vector<Case> cases{
        {"ln -s /usr/share/ru.example.chain/dir $d/dirlink\nln -s dirlink/file $d/chained\n", ""},
        {"ln -s dirlink/missing $d/broken\nln -s /usr/share/ru.example.chain/dir $d/dirlink\n",
         "/usr/share/ru.example.chain/broken"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.links);
        const std::string spec = "Name: ru.example.chain\nVersion: 1\nRelease: 1\nSummary: Chain\nLicense: MIT\n"
                                 "BuildArch: noarch\n%description\nChain\n%install\n"
                                 "d=%{buildroot}/usr/share/ru.example.chain\nmkdir -p $d/dir\necho x > $d/dir/file\n" +
                                 c.links + "%files\n/usr/share/ru.example.chain\n";
        const auto package = build(SignedRpm(TestSupport::RpmBuilder().build(spec)).sign());
        // The rows share one temp directory, and what the first leaves there would be in the way
        // of the second.
        fs::remove_all(temp);

        if (c.refused.empty()) {
            TestSupport::capturedStderr([&] { package->extract(temp, target); });
            continue;
        }
        TestSupport::capturedStderr([&] {
            // The message names the link by its payload path, not by its place in temp.
            expectError([&] { package->extract(temp, target); }, ErrorCode::BadPackageContent,
                        "Package holds a symbolic link to nothing: " + c.refused);
        });
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(RpmPackageExtract, AFileThatItsWorkerCannotWriteStopsTheExtractionWithItsError)
{
    const auto package = build(SignedRpm(builtPackage(TestSupport::kViewerSpec)).sign());
    // Something already lies where one data file goes, while the other folders are written beside it.
    const fs::path taken = mapped(package, kShare + "/data/readme.txt");
    // Creates the folder and the file before the extraction, so opening this one file for writing
    // must fail while the rest of the payload can be written.
    fs::create_directories(taken.parent_path());
    std::ofstream(taken) << "taken\n";

    TestSupport::capturedStderr([&] {
        // The error has to reach the thread that called extract(), with its code and message
        // intact, even if a worker ran into it.
        expectError([&] { package->extract(temp, target); }, ErrorCode::Filesystem,
                    "Couldn't open file for writing rpm content: " + taken.string());
    });
    // The file that was there first must be neither overwritten nor emptied.
    EXPECT_EQ(readWhole(taken), "taken\n");
    EXPECT_FALSE(fs::exists(target));
}
