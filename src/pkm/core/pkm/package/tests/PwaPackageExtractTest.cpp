/*
 * Checks what PwaPackage::extract() writes when it runs as root on behalf of a caller given by
 * user id. Test files are created in a source directory under the ids of Alice and Bob, a builder
 * points at them, and extract() puts desktop file, icons and data below a working directory that
 * the checks then walk through. Three things can stop it: a file the caller may not read, a file
 * list that is refused before anything is written, and content that is refused once its file is
 * written. Without root the tests are skipped.
 */
#include "package/PwaPackage.h"

#include "foundation/tests/ExpectError.h"
#include "foundation/tests/UserDatabase.h"
#include "package/tests/TestPng.h"

#include "support/Process.h"
#include "support/ScratchRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace TestSupport;
using Common::ErrorCode;
using Core::PKM::PackageDeveloper;
using Core::PKM::PwaPackage;
namespace fs = std::filesystem;

namespace {

const std::string PwaPasswd = "root:x:0:0::/root:/bin/sh\n"
                           "alice:x:1001:1001::/home/alice:/bin/sh\n"
                           "bob:x:1002:1002::/home/bob:/bin/sh\n";
const std::string PwaGroup = "root:x:0:\nalice:x:1001:\nbob:x:1002:\n";
constexpr uid_t PwaAlice = 1001;
constexpr uid_t Bob = 1002;
const std::string Id = "ru.zyl.pagecraft.news";

std::string attribute(const fs::path &path, const std::string &name)
{
    // A missing attribute, or one longer than these 256 bytes, gives the marker text at the end,
    // which keeps it apart from an attribute that is present but empty.
    std::string value(256, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<size_t>(size));
    return size < 0 ? "<none>" : value;
}

mode_t modeOf(const fs::path &path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A missing directory gives an empty list, so callers need not check first. Directory iteration
// has no fixed order, hence the sorting before a comparison with a fixed list. Empty directories
// leave no trace in the result.
std::vector<std::string> filesBelow(const fs::path &directory)
{
    std::vector<std::string> files;
    if (!fs::exists(directory))
        return files;
    for (const auto &entry : fs::recursive_directory_iterator(directory)) {
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), directory).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Alice's web application in her own folder: sources that users own, and a temporary directory that
// only root may enter, as the package manager's is.
class PwaPackageExtract : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running at all. Root is also needed to give
        // files to other users.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to read files for other users";
        // Other users must be able to pass through this directory; otherwise a read for the caller
        // would fail here and hide the permissions under test.
        fs::permissions(sources.path(), fs::perms(0755));
    }

    // The file and every folder on its way from the sources' root go to the owner.
    fs::path write(const fs::path &relative, const std::string &content, uid_t owner, mode_t mode = 0644)
    {
        const fs::path path = sources.write(relative, content, fs::perms(mode));
        // Climbs from the file to the sources' root, which keeps its owner. Parents shared with an
        // earlier file change hands too: writing alice/mixed/bobs.txt for Bob also gives him alice
        // and alice/mixed, so the order of calls matters.
        for (fs::path step = path; step != sources.path(); step = step.parent_path())
            EXPECT_EQ(::chown(step.c_str(), owner, owner), 0);
        return path;
    }

    PwaPackage::Builder builder(uid_t caller, const fs::path &dataDirectory)
    {
        PwaPackage::Builder builder;
        builder.setAppname("news")
            .setVersion("1.0.0-1")
            .setDeveloper(PackageDeveloper("pkm.web.pwa.key.id@0b0c", "regular", {}))
            .setScopeUrl("https://news.example/")
            .setName("News")
            .setDataDirectoryPath(dataDirectory)
            .setCallerUid(caller);
        return builder;
    }

    // The four icon sizes that every application must bring, owned by the owner.
    PwaPackage::Builder &withIcons(PwaPackage::Builder &builder, uid_t owner)
    {
        // Turns 86 into the key 86x86. The folder name holds the owner's id, so sets for Alice and
        // Bob do not collide, and a size the builder already has keeps its first icon.
        for (const unsigned size : {86u, 108u, 128u, 172u}) {
            const std::string key = std::to_string(size) + "x" + std::to_string(size);
            builder.addIcon(
                key, write("icons-" + std::to_string(owner) + "/" + key + ".png", pngImage(size, size), owner, 0600));
        }
        return builder;
    }

    fs::path extracted() const { return work / "ru.zyl.pagecraft.news.0a1b2c"; }

    ScratchRoot root;
    TempDir sources;
    TempDir work;
};

} // namespace

TEST_F(PwaPackageExtract, WritesDesktopFileIconsAndPlainDataFilesInThePackageLayout)
{
    if (rerunWithUsers(PwaPasswd, PwaGroup))
        return;
    const std::string icon86 = pngImage(86, 86);
    const fs::path icon = write("icons/86.png", icon86, PwaAlice);
    // The value is 6 bytes without a closing NUL; it must turn up on the copy of this icon below.
    ASSERT_EQ(::setxattr(icon.c_str(), "user.origin", "camera", 6, 0), 0);
    // Icons that are no plain files, under sizes that no rule asks for.
    const fs::path linkedIcon = sources / "icons/256.png";
    fs::create_symlink(icon, linkedIcon);
    const fs::path executableIcon = write("icons/64.png", pngImage(64, 64), PwaAlice, 0755);
    const fs::path data = sources / "app";
    write("app/index.html", "<html/>", PwaAlice);
    write("app/css/app.css", "body {}", PwaAlice, 0600);
    write("app/run.sh", "#!/bin/sh\n", PwaAlice, 0755);
    const fs::path bobsSecret = write("bob/secret", "secret", Bob, 0600);
    fs::create_symlink(bobsSecret, data / "secret");

    auto b = builder(PwaAlice, data);
    b.addIcon("86x86", icon).addIcon("256x256", linkedIcon).addIcon("64x64", executableIcon);
    b.addIcon("32x32", sources / "icons/gone.png");
    // Supplies the sizes still missing. The 86x86 icon added above stays, which the comparison
    // with icon86 below depends on.
    withIcons(b, PwaAlice);
    const auto package = std::dynamic_pointer_cast<PwaPackage>(b.build());

    const std::string log = capturedOutput([&] {
        const auto result = package->extract(extracted(), work / "unused");
        EXPECT_EQ(result.directory(), extracted());
        EXPECT_EQ(result.id(), Id);
        EXPECT_EQ(result.version(), "1.0.0-1");
        EXPECT_EQ(result.orgName(), "ru.zyl.pagecraft");
        EXPECT_EQ(result.appName(), "news");
    });

    // The full list also shows what is left out: run.sh is executable, secret is a link, and the
    // sizes 256, 64 and 32 had a link, an executable file and a missing file.
    EXPECT_EQ(filesBelow(extracted()),
              (std::vector<std::string>{
                  "data/css/app.css", "data/index.html", "icons/hicolor/108x108/apps/" + Id + ".png",
                  "icons/hicolor/128x128/apps/" + Id + ".png", "icons/hicolor/172x172/apps/" + Id + ".png",
                  "icons/hicolor/86x86/apps/" + Id + ".png", "manifest/" + Id + ".desktop"}));
    EXPECT_FALSE(fs::exists(work / "unused"));
    const fs::path desktopFile = extracted() / "manifest" / (Id + ".desktop");
    EXPECT_EQ(work.read(desktopFile), package->desktopEntry());
    const auto validation = Process::run({"desktop-file-validate", desktopFile.string()});
    EXPECT_EQ(validation.exitCode, 0) << validation.out;

    const fs::path iconCopy = extracted() / "icons/hicolor/86x86/apps" / (Id + ".png");
    EXPECT_EQ(work.read(iconCopy), icon86);
    EXPECT_EQ(attribute(iconCopy, "user.origin"), "camera");
    EXPECT_EQ(modeOf(extracted() / "data/css/app.css"), 0600u) << "permission bits are carried over";
    for (const fs::path &written :
         {desktopFile, iconCopy, extracted() / "data/index.html", extracted() / "data/css/app.css"})
        EXPECT_EQ(attribute(written, "security.appid"), Id) << written;

    for (const fs::path &skippedIcon : {linkedIcon, executableIcon, sources / "icons/gone.png"})
        EXPECT_NE(log.find("[I] Skipping icon extraction: \"" + skippedIcon.string() + "\"\n"), std::string::npos)
            << log;
    // The css directory is logged as skipped, yet css/app.css below it is found and copied.
    for (const char *skippedEntry : {"css", "run.sh", "secret"})
        EXPECT_NE(log.find("[I] Skipping data entry extraction: \"" + (data / skippedEntry).string() + "\"\n"),
                  std::string::npos)
            << log;
}

TEST_F(PwaPackageExtract, FilesOutsideTheCallersReachAreRefused)
{
    if (rerunWithUsers(PwaPasswd, PwaGroup))
        return;
    write("alice/app/index.html", "<html/>", PwaAlice);
    write("bob/private/index.html", "<html/>", Bob, 0600);
    fs::permissions(sources / "bob/private", fs::perms(0700));
    write("alice/mixed/index.html", "<html/>", PwaAlice);
    write("alice/mixed/bobs.txt", "bob's own", Bob, 0600);
    write("alice/closed/index.html", "<html/>", PwaAlice);
    write("alice/closed/inner/x.txt", "x", Bob);
    // Closes inner to everyone but Bob. The error expected for this case names the data directory,
    // not the subdirectory that stopped the walk.
    fs::permissions(sources / "alice/closed/inner", fs::perms(0700));
    write("alice/dangling/index.html", "<html/>", PwaAlice);
    // A link to an existing file is skipped in the test above, whereas this link to nothing makes
    // the reading of the data tree fail.
    fs::create_symlink(sources / "alice/nothing", sources / "alice/dangling/link");
    const fs::path plainFile = write("alice/file", "", PwaAlice);
    const fs::path bobsIcon = write("bob/icon.png", pngImage(86, 86), Bob, 0600);

    const struct {
        std::string title;
        fs::path data;
        std::optional<fs::path> icon;
        std::string message;
    } cases[] = {
        {"someone else's private data directory", sources / "bob/private", std::nullopt,
         "Couldn't read directory: " + (sources / "bob/private").string()},
        {"a closed directory inside the data tree", sources / "alice/closed", std::nullopt,
         "Couldn't read directory: " + (sources / "alice/closed").string()},
        {"someone else's private file inside the data tree", sources / "alice/mixed", std::nullopt,
         "Couldn't read file: " + (sources / "alice/mixed/bobs.txt").string()},
        {"someone else's private icon", sources / "alice/app", bobsIcon, "Couldn't read file: " + bobsIcon.string()},
        {"a dangling link in the data tree", sources / "alice/dangling", std::nullopt,
         "Couldn't read directory: " + (sources / "alice/dangling").string()},
        {"a data directory that is a file", plainFile, std::nullopt, "Couldn't read directory: " + plainFile.string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // A refused extraction may leave files behind, and they must not be taken for the output
        // of the next case.
        fs::remove_all(extracted());
        auto b = builder(PwaAlice, c.data);
        if (c.icon)
            b.addIcon("86x86", *c.icon);
        const auto package = b.build();
        const std::string log =
            expectError([&] { package->extract(extracted(), work / "unused"); }, ErrorCode::Filesystem, c.message);
        EXPECT_EQ(log.find("[E] "), 0u) << log;
        // The word bob occurs in the text of bobs.txt, so finding it in the output would mean that
        // private content was copied before the refusal.
        for (const auto &file : filesBelow(extracted()))
            EXPECT_EQ(work.read(extracted() / file).find("bob"), std::string::npos) << file;
    }

    // The owner itself may package its private files; they stay private.
    auto bobsBuilder = builder(Bob, sources / "bob/private");
    // This is the directory of the first refused case, now with Bob as the caller, so it is the
    // caller's id that decides.
    const auto package = withIcons(bobsBuilder, Bob).build();
    fs::remove_all(extracted());
    capturedOutput([&] { package->extract(extracted(), work / "unused"); });
    EXPECT_EQ(modeOf(extracted() / "data/index.html"), 0600u);
    EXPECT_EQ(modeOf(extracted() / "icons/hicolor/108x108/apps" / (Id + ".png")), 0600u);
}

TEST_F(PwaPackageExtract, PackageRefusedByItsFileListLeavesTheTemporaryDirectoryUntouched)
{
    if (rerunWithUsers(PwaPasswd, PwaGroup))
        return;
    write("app/index.html", "<html/>", PwaAlice);
    write("app/.DS_Store", "", PwaAlice);
    const auto package = builder(PwaAlice, sources / "app").build();

    // The findings go to stderr while the error carries just a summary, so the stream is captured
    // to see which file was refused.
    testing::internal::CaptureStderr();
    expectError([&] { package->extract(extracted(), work / "unused"); }, ErrorCode::BadPackageContent,
                "PWA package meta validation failed");
    const std::string findings = testing::internal::GetCapturedStderr();

    // Findings name the target path: .DS_Store from the data folder appears under /usr/share and
    // the package id.
    EXPECT_NE(findings.find("[/usr/share/" + Id + "/.DS_Store]"), std::string::npos) << findings;
    EXPECT_FALSE(fs::exists(extracted()));
}

TEST_F(PwaPackageExtract, EachFileIsValidatedRightAfterItIsWritten)
{
    if (rerunWithUsers(PwaPasswd, PwaGroup))
        return;
    write("app/main.qml", "import \"/usr/lib/evil\"\nItem {}\n", PwaAlice);
    auto b = builder(PwaAlice, sources / "app");
    // The icons are needed here, because the file list has to pass for the content check to be
    // reached.
    const auto package = withIcons(b, PwaAlice).build();

    testing::internal::CaptureStderr();
    expectError([&] { package->extract(extracted(), work / "unused"); }, ErrorCode::BadPackageContent,
                "PWA package content validation failed");
    const std::string findings = testing::internal::GetCapturedStderr();

    EXPECT_NE(findings.find("Import is not allowed"), std::string::npos) << findings;
    // The refused file is still there, which shows that it was written first and then checked, and
    // that extract() does not remove it.
    EXPECT_TRUE(fs::exists(extracted() / "data/main.qml"));
}
