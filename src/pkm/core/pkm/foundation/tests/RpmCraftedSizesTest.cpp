#include "foundation/RpmExtractFileIterator.h"
#include "foundation/RpmReader.h"

#include "foundation/fuzz/CraftedRpm.h"
#include "foundation/tests/ExpectError.h"
#include "support/RpmBuilder.h"
#include "support/TempDir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;
using Common::Rpm::EntryType;
using Common::Rpm::ExtractFileIterator;
using Common::Rpm::Reader;
using TestSupport::TempDir;

namespace craftedsizes {

// Eight mebibytes of zeros compress to a few kilobytes: a file far larger than the package, as
// real packages have them. The link's target text is what the payload holds for it.
const char *const kSpec = R"(
Name: org.example.sizes
Version: 1
Release: 1
Summary: Sizes
License: MIT
Provides: org.example.sizes-extra = 2
Requires: libone.so.1 libtwo.so.1 libthree.so.1 libfour.so.1
%description
Sizes
%install
d=%{buildroot}/usr/share/org.example.sizes
mkdir -p $d
head -c 8388608 /dev/zero > $d/a
ln -s a $d/link
%files
/usr/share/org.example.sizes/a
/usr/share/org.example.sizes/link
)";

constexpr std::uint32_t kFileSizesTag = 1028;
constexpr std::uint32_t kRequireVersionTag = 1050;
constexpr std::uint32_t kProvideVersionTag = 1113;
constexpr std::uint32_t kUnusedTag = 0x7ffd;
constexpr std::uint32_t kReservedSpaceSignatureTag = 1008;
constexpr std::uint32_t kRsaHeaderSignatureTag = 268;
constexpr std::size_t kLinkIndex = 1;

std::string contentOf(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RpmCraftedSizes : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_builder = std::make_unique<TestSupport::RpmBuilder>();
        s_package = s_builder->build(kSpec);
    }
    static void TearDownTestSuite() { s_builder.reset(); }

    // The package as someone crafting it would change it, its header checksums written anew.
    fs::path crafted(const std::function<bool(std::string &)> &change) const
    {
        std::string bytes = contentOf(s_package);
        EXPECT_TRUE(change(bytes));
        EXPECT_TRUE(CraftedRpm::recomputeHeaderDigests(bytes));
        const fs::path path = m_directory / "crafted.rpm";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    TempDir m_directory{"crafted-sizes"};
    static inline std::unique_ptr<TestSupport::RpmBuilder> s_builder;
    static inline fs::path s_package;
};

TEST_F(RpmCraftedSizes, AFileLargerThanThePackageItselfIsStillRead)
{
    ASSERT_LT(fs::file_size(s_package), 1u << 20);
    std::size_t read = 0;
    std::string target;
    ExtractFileIterator(s_package).forEach([&](const ExtractFileIterator::Entry &entry) {
        if (entry.type == EntryType::File)
            read = entry.readContent().size();
        if (entry.type == EntryType::Symlink)
            target = entry.linkTarget;
        return false;
    });
    EXPECT_EQ(read, 8388608u);
    EXPECT_EQ(target, "a");
}

TEST_F(RpmCraftedSizes, LinkDeclaringGigabytesIsRefusedBeforeLibrpmAllocatesThem)
{
    const fs::path package = crafted([](std::string &bytes) {
        return CraftedRpm::setInt32(bytes, kFileSizesTag, kLinkIndex, 0xcd000001u);
    });
    ASSERT_NO_THROW(Reader::fromFile(package)) << "the header alone must still be readable";
    TestSupport::expectError([&] { ExtractFileIterator{package}; }, Common::ErrorCode::BadPackageFileFormat,
                             "Couldn't read rpm package");
}

TEST_F(RpmCraftedSizes, DependencyVersionsOfAnotherCountThanTheirNamesAreRefusedBeforeLibrpmLeaksThem)
{
    // The requirements' versions (seven at least) become the versions of the three provided names.
    const fs::path package = crafted([](std::string &bytes) {
        return CraftedRpm::renameTag(bytes, kProvideVersionTag, kUnusedTag) &&
               CraftedRpm::renameTag(bytes, kRequireVersionTag, kProvideVersionTag);
    });
    TestSupport::expectError([&] { Reader::fromFile(package); }, Common::ErrorCode::BadPackageFileFormat,
                             "Couldn't read rpm package");
}

// Only packages with an OpenPGP signature are read with librpm's keyring; one whose key is unknown
// (here: a signature of zeros) stays refused.
TEST_F(RpmCraftedSizes, OpenPgpSignatureWithoutItsKeyIsRefused)
{
    const fs::path package = crafted([](std::string &bytes) {
        return CraftedRpm::renameSignatureTag(bytes, kReservedSpaceSignatureTag, kRsaHeaderSignatureTag);
    });
    TestSupport::expectError([&] { Reader::fromFile(package); }, Common::ErrorCode::BadPackageFileFormat,
                             "Couldn't read rpm package");
}

} // namespace craftedsizes
