#include "package/PackageFileCopy.h"

#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Core::PKM::PackageFileCopy;
using TestSupport::TempDir;

namespace packagefilecopy {

// A lead and an empty signature header: the signed part starts right after them, at byte 112.
constexpr std::size_t kSignedPartOffset = 112;

std::string packageLike(std::size_t size)
{
    std::string bytes(96, '\0');
    bytes += std::string("\x8e\xad\xe8\x01\0\0\0\0", 8) + std::string(8, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    while (bytes.size() < size)
        bytes.push_back(static_cast<char>(random()));
    return bytes;
}

std::vector<std::uint8_t> sha256(const std::string &bytes)
{
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    digest.resize(length);
    return digest;
}

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Large packages are hashed on a second thread while they are copied; small ones in line. Both
// must give the bytes and the digest a plain read gives.
TEST(PackageFileCopy, CopiesAndHashesPackagesOfEverySize)
{
    TempDir temp{"package-copy"};
    for (const std::size_t size : {std::size_t{200}, std::size_t{300'000}, std::size_t{(3u << 20) + 5}}) {
        SCOPED_TRACE(size);
        const std::string bytes = packageLike(size);
        const fs::path original = temp.path() / "original.rpm";
        std::ofstream(original, std::ios::binary | std::ios::trunc) << bytes;
        fs::path copyPath;
        {
            const PackageFileCopy copy(original, temp.path() / "copies");
            copyPath = copy.path();
            EXPECT_EQ(readAll(copyPath), bytes);
            struct stat status {};
            ASSERT_EQ(::stat(copyPath.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            ASSERT_TRUE(copy.signedPartDigest());
            EXPECT_EQ(copy.signedPartDigest()->offset, kSignedPartOffset);
            EXPECT_EQ(copy.signedPartDigest()->digest, sha256(bytes.substr(kSignedPartOffset)));
        }
        EXPECT_FALSE(fs::exists(copyPath));
    }
}

} // namespace packagefilecopy
