/*
 * Keeps files or folders under hashed names in one directory that several processes share without
 * a lock. key() hashes the inputs, fetch() copies an entry out, and store() copies one in under a
 * temporary name before renaming it into place, so a reader meets a finished entry or none.
 */
#include "support/PackageCache.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

std::string sha256Hex(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("couldn't hash a package cache key");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa3 gives "a3", and the 32 bytes of a SHA-256 digest give 64
        // digits.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

} // namespace

const PackageCache *PackageCache::shared()
{
    const char *setting = std::getenv("TALVOR_TEST_PACKAGE_CACHE");
    if (setting && std::string(setting) == "off")
        return nullptr;
    // Built on the first call that gets here, and only once even when several threads call
    // together.
    static const PackageCache cache{fs::path(TALVOR_TEST_PACKAGE_CACHE)};
    return &cache;
}

PackageCache::PackageCache(fs::path directory)
    : m_directory(std::move(directory))
{
    fs::create_directories(m_directory);
}

std::string PackageCache::key(std::initializer_list<std::string> inputs)
{
    std::string all;
    // The lists {"ab", "c"} and {"a", "bc"} become 2:ab1:c and 1:a2:bc, where plain joining would
    // give abc for both.
    for (const auto &input : inputs)
        all += std::to_string(input.size()) + ":" + input;
    return sha256Hex(all);
}

bool PackageCache::fetch(const std::string &key, const fs::path &target) const
{
    const fs::path entry = m_directory / key;
    std::error_code error;
    // An error while looking counts as a miss.
    if (!fs::exists(entry, error))
        return false;
    fs::create_directories(target.parent_path());
    fs::copy(entry, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return true;
}

void PackageCache::store(const std::string &key, const fs::path &source) const
{
    static std::atomic<int> stored{0};
    // The process id and the counter keep temporary names apart between processes and between
    // threads. The copy lies in m_directory because a rename works in one step only within a
    // filesystem.
    const fs::path aside =
        m_directory / (key + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++stored));
    fs::copy(source, aside, fs::copy_options::recursive);
    std::error_code error;
    // Another process may have stored the same entry meanwhile: then theirs stays.
    fs::rename(aside, m_directory / key, error);
    // A folder can't be renamed onto a non-empty folder, so the later copy is dropped; a single
    // file replaces the entry in one step.
    if (error)
        fs::remove_all(aside, error);
}

std::string fileContent(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("couldn't read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace TestSupport
