/*
 * Tests how the Core classes read package and system files, and how Timeout repeats its callbacks.
 * The file tests write into a temporary root that LAUNCHWRIGHT_ROOTFS points to and then build the
 * object under test, so the files exist before the object does. MessageLog captures the warnings
 * where a test checks what is logged.
 */
#include "Core/ApplicationId.h"
#include "Core/Manifest.h"
#include "Core/PackageInfo.h"
#include "Core/RootFs.h"
#include "Core/Timeout.h"
#include "Core/VersionOverrides.h"

#include "Core/tests/MessageLog.h"
#include "Core/tests/QtPrinters.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using Core::ApplicationId;

namespace {

QString id(const char *text)
{
    return QString::fromLatin1(text);
}

// A scratch root under LAUNCHWRIGHT_ROOTFS holding the files a package and the system would.
class RootFsTest : public testing::Test {
protected:
    void writeOverrides(const std::string &lines)
    {
        root.write("etc/launchwright/os-version-support.cfg", "[Applications]\n" + lines);
    }
    void writePackageFile(const std::string &applicationId, const std::string &file, const std::string &content)
    {
        root.write("opt/app/" + applicationId + "/current/" + file, content);
    }

    // Declared before rootFs, whose initializer needs its path; members are destroyed in reverse
    // order, so rootFs goes first.
    TestSupport::TempDir root;
    TestSupport::ScopedEnv rootFs{"LAUNCHWRIGHT_ROOTFS", root.path().string()};
};

TEST(RootFsPrefix, IsNullWhenUnsetAndEmptyWhenSetEmpty)
{
    {
        TestSupport::ScopedEnv unset("LAUNCHWRIGHT_ROOTFS", std::nullopt);
        EXPECT_TRUE(Core::rootFsPrefix().isNull());
    }
    {
        TestSupport::ScopedEnv empty("LAUNCHWRIGHT_ROOTFS", "");
        EXPECT_FALSE(Core::rootFsPrefix().isNull());
        EXPECT_TRUE(Core::rootFsPrefix().isEmpty());
    }
    // The UTF-8 bytes c3 a9 are one character, U+00E9, so the prefix has to be decoded and not
    // taken byte by byte.
    TestSupport::ScopedEnv set("LAUNCHWRIGHT_ROOTFS", "/tmp/r\xc3\xa9");
    EXPECT_EQ(Core::rootFsPrefix(), QStringLiteral("/tmp/r") + QChar(0xe9));
}

TEST_F(RootFsTest, VersionOverridesTakeTheMostSpecificKey)
{
    // org.example.app fits its own key, org.example.*, org.* and *, and takes the exact one, 3.0,
    // with the spaces around it removed. org.example.app.x takes 7.0 from the longest prefix, and
    // the empty id gets no version although * is present.
    writeOverrides("org.*=1.0\norg.example.*=2.0\norg.example.app= 3.0 \n*=9.0\norg.example.app.*=7.0\n");
    const Core::VersionOverrides overrides;
    const std::pair<const char *, const char *> cases[] = {
        {"org.example.app", "3.0"}, {"org.example.other", "2.0"}, {"org.zzz.app", "1.0"},
        {"net.x.y", "9.0"},         {"org.example.app.x", "7.0"}, {"", ""},
    };
    for (const auto &[application, version] : cases) {
        SCOPED_TRACE(application);
        EXPECT_EQ(overrides.versionFor(ApplicationId(id(application))), id(version));
    }
}

TEST_F(RootFsTest, VersionOverridesRejectWildcardsInsideKeys)
{
    // Read as glob patterns, *.app or org* would match org.other.app; the empty result below shows
    // that rejected keys take no part in the lookup, while the valid line after them still counts.
    writeOverrides("*.app=1\norg.*.x=2\norg*=3\na*b=4\norg.example.app=5\n");
    // Installed before the overrides are built, because the warnings are checked before any lookup
    // and must come from the constructor.
    const MessageLog log;
    const Core::VersionOverrides overrides;
    for (const char *key : {"*.app", "org.*.x", "org*", "a*b"})
        EXPECT_TRUE(log.contains(QStringLiteral("Invalid version override: \"%1\"").arg(id(key)))) << key;
    EXPECT_EQ(overrides.versionFor(ApplicationId(id("org.example.app"))), "5");
    EXPECT_EQ(overrides.versionFor(ApplicationId(id("org.other.app"))), "");
}

TEST_F(RootFsTest, MissingOverridesFileGivesNoVersions)
{
    EXPECT_EQ(Core::VersionOverrides().versionFor(ApplicationId(id("org.example.app"))), "");
}

TEST_F(RootFsTest, CertificateIdComesFromTheInstalledPackageMetadata)
{
    // Both sections have an id key, and the result must be the one from [certificate]; without
    // that section the package id must not take its place.
    writePackageFile("org.example.app", "talvor.pkg",
                     "[general]\nid=org.example.app\nversion=1.0\n[certificate]\nid=AB12CD\nsubgroup=dev\n");
    writePackageFile("org.example.nokey", "talvor.pkg", "[general]\nid=org.example.nokey\n");
    EXPECT_EQ(Core::readCertificateId(ApplicationId(id("org.example.app"))), "AB12CD");
    EXPECT_EQ(Core::readCertificateId(ApplicationId(id("org.example.nokey"))), "");
    EXPECT_EQ(Core::readCertificateId(ApplicationId(id("org.example.missing"))), "");
}

TEST_F(RootFsTest, ManifestReadsOnlyABooleanFlagFromAnObject)
{
    const std::pair<const char *, bool> flags[] = {
        {"{\"keepMediaActiveInBackground\": true}", true},
        {"{\"keepMediaActiveInBackground\": false}", false},
        {"{\"keepMediaActiveInBackground\": 1}", false},
        {"{\"keepMediaActiveInBackground\": \"true\"}", false},
        {"{}", false},
    };
    for (const auto &[content, flag] : flags) {
        SCOPED_TRACE(content);
        writePackageFile("org.example.app", "manifest.json", content);
        const Core::Manifest manifest(ApplicationId(id("org.example.app")));
        EXPECT_TRUE(manifest.isValid());
        EXPECT_EQ(manifest.keepMediaActiveInBackground(), flag);
    }
}

TEST_F(RootFsTest, ManifestThatIsNoObjectIsInvalid)
{
    writePackageFile("org.example.array", "manifest.json", "[]");
    writePackageFile("org.example.broken", "manifest.json", "{\"a\": ");
    {
        // An array is well-formed JSON, so it is invalid without a log line. The block ends this
        // log before the next one is installed.
        const MessageLog log;
        EXPECT_FALSE(Core::Manifest(ApplicationId(id("org.example.array"))).isValid());
        EXPECT_TRUE(log.lines().isEmpty());
    }
    const MessageLog log;
    EXPECT_FALSE(Core::Manifest(ApplicationId(id("org.example.broken"))).isValid());
    EXPECT_TRUE(log.contains("Could not parse manifest.json"));
    // The broken text is six characters long, so offset 6 is its end, where the object is still
    // open.
    EXPECT_TRUE(log.contains("Parse error at 6:unterminated object"));
    EXPECT_FALSE(Core::Manifest(ApplicationId(id("org.example.missing"))).isValid());
    EXPECT_FALSE(Core::Manifest(ApplicationId(id("invalid"))).isValid());
    EXPECT_FALSE(Core::Manifest().isValid());
}

TEST_F(RootFsTest, ManifestCopiesOutliveTheirSource)
{
    writePackageFile("org.example.app", "manifest.json", "{\"keepMediaActiveInBackground\": true}");
    Core::Manifest copy;
    {
        const Core::Manifest original(ApplicationId(id("org.example.app")));
        const Core::Manifest constructed(original);
        // Covers both copy construction and assignment; the checks run after both sources are
        // destroyed.
        copy = constructed;
    }
    EXPECT_TRUE(copy.isValid());
    EXPECT_TRUE(copy.keepMediaActiveInBackground());
}

TEST(Timeout, RepeatsEveryCallbackUntilStopped)
{
    QObject owner;
    auto *timeout = new Core::Timeout(&owner);
    int first = 0;
    int second = 0;
    timeout->start(5, [&] { ++first; });
    timeout->start(5, [&] { ++second; });
    QElapsedTimer elapsed;
    elapsed.start();
    // The time limit turns a timer that does not fire into a failed assertion instead of a hang.
    while (first < 3 && elapsed.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(first, 3);
    // Equal counts mean that the second start() did not replace the first callback and that both
    // run in step.
    EXPECT_EQ(first, second);
    timeout->stop();
    const int stoppedAt = first;
    // Thirty milliseconds span about six periods of 5 ms, enough for a timer still running to
    // show.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 30)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(first, stoppedAt);
}

} // namespace
