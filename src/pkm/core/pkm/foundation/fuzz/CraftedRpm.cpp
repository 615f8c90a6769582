/*
 * Patches an RPM package held in a string in place, never changing its length: it finds the
 * signature header and the main header by their offsets, then overwrites tags, numbers or digests.
 * Each public function locates both headers anew and keeps no state between calls.
 * recomputeHeaderDigests has to follow the last change to the main header, or the digests no
 * longer match it. A package whose headers don't fit its size is left untouched.
 */
#include "CraftedRpm.h"

#include <cstring>
#include <memory>
#include <rpm/rpmcrypto.h>
#include <rpm/rpmpgp.h>

namespace CraftedRpm {
namespace {

constexpr std::size_t kLeadSize = 96;
constexpr std::size_t kIntroSize = 16; // magic, reserved bytes, entry count, store size
constexpr std::size_t kEntrySize = 16;
constexpr std::uint32_t kSha1Tag = 269;
constexpr std::uint32_t kSha256Tag = 273;
constexpr std::uint32_t kStringType = 6;

// Apart from count, the fields are offsets from the start of the file, not of the header; end is
// one past the store and, once headerAt returns, lies within the file.
struct Header {
    std::size_t start = 0;
    std::size_t entries = 0;
    std::size_t count = 0;
    std::size_t store = 0;
    std::size_t end = 0;
};

std::uint32_t readBig(const std::string &bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) {
        // Without the step through unsigned char, a byte such as 0x8e would be sign-extended to
        // 0xffffff8e where char is signed and spoil the higher bytes.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

void writeBig(std::string &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

std::optional<Header> headerAt(const std::string &bytes, std::size_t start)
{
    if (start + kIntroSize > bytes.size() || static_cast<unsigned char>(bytes[start]) != 0x8e)
        return std::nullopt;
    Header header;
    header.start = start;
    header.count = readBig(bytes, start + 8);
    const std::size_t storeSize = readBig(bytes, start + 12);
    header.entries = start + kIntroSize;
    // The count comes from the file itself. At 16 bytes an entry, a 1600-byte file holds at most
    // 100, so a larger count is refused before it is multiplied.
    if (header.count > bytes.size() / kEntrySize)
        return std::nullopt;
    header.store = header.entries + header.count * kEntrySize;
    header.end = header.store + storeSize;
    if (storeSize > bytes.size() || header.end > bytes.size())
        return std::nullopt;
    return header;
}

std::optional<std::pair<Header, Header>> headers(const std::string &bytes)
{
    const auto signature = headerAt(bytes, kLeadSize);
    if (!signature)
        return std::nullopt;
    // The main header starts at the next multiple of 8: a signature header ending at 1001 gives
    // 1008, one ending at 1008 stays there.
    const std::size_t padded = (signature->end + 7) / 8 * 8;
    const auto main = headerAt(bytes, padded);
    if (!main)
        return std::nullopt;
    return std::make_pair(*signature, *main);
}

std::optional<std::size_t> entryOf(const std::string &bytes, const Header &header, std::uint32_t tag)
{
    for (std::size_t i = 0; i < header.count; ++i) {
        const std::size_t entry = header.entries + i * kEntrySize;
        if (readBig(bytes, entry) == tag)
            return entry;
    }
    return std::nullopt;
}

std::string hexDigest(int algorithm, const std::string &bytes, const Header &header)
{
    DIGEST_CTX context = rpmDigestInit(algorithm, RPMDIGEST_NONE);
    rpmDigestUpdate(context, bytes.data() + header.start, header.end - header.start);
    void *text = nullptr;
    size_t length = 0;
    rpmDigestFinal(context, &text, &length, 1);
    const std::unique_ptr<void, decltype(&std::free)> owned(text, std::free);
    return std::string(static_cast<const char *>(text));
}

// An entry that is absent, not a string, or has too little store left after its offset for the
// digest and its closing NUL (41 bytes for SHA-1, 65 for SHA-256) is skipped, and the caller isn't
// told.
void writeDigest(std::string &bytes, const Header &signature, std::uint32_t tag, const std::string &digest)
{
    const auto entry = entryOf(bytes, signature, tag);
    if (!entry || readBig(bytes, *entry + 4) != kStringType)
        return;
    const std::size_t at = signature.store + readBig(bytes, *entry + 8);
    if (at + digest.size() + 1 > signature.end)
        return;
    std::memcpy(bytes.data() + at, digest.c_str(), digest.size() + 1);
}

} // namespace

namespace {

bool renameIn(std::string &package, bool signatureHeader, std::uint32_t from, std::uint32_t to)
{
    const auto found = headers(package);
    if (!found)
        return false;
    const auto entry = entryOf(package, signatureHeader ? found->first : found->second, from);
    if (!entry)
        return false;
    writeBig(package, *entry, to);
    return true;
}

} // namespace

bool renameTag(std::string &package, std::uint32_t from, std::uint32_t to)
{
    return renameIn(package, false, from, to);
}

bool renameSignatureTag(std::string &package, std::uint32_t from, std::uint32_t to)
{
    return renameIn(package, true, from, to);
}

bool setInt32(std::string &package, std::uint32_t tag, std::size_t index, std::uint32_t value)
{
    const auto found = headers(package);
    if (!found)
        return false;
    const auto entry = entryOf(package, found->second, tag);
    if (!entry)
        return false;
    if (index >= readBig(package, *entry + 12))
        return false;
    // The entry's offset counts from the store, so with offset 40 the value at index 2 lies 48
    // bytes into it. The entry's type isn't looked at.
    const std::size_t at = found->second.store + readBig(package, *entry + 8) + 4 * index;
    if (at + 4 > found->second.end)
        return false;
    writeBig(package, at, value);
    return true;
}

bool recomputeHeaderDigests(std::string &package)
{
    const auto found = headers(package);
    if (!found)
        return false;
    const auto &[signature, main] = *found;
    // Writing the first digest can't alter the second: it lands in the signature header, outside
    // the bytes being hashed.
    writeDigest(package, signature, kSha1Tag, hexDigest(PGPHASHALGO_SHA1, package, main));
    writeDigest(package, signature, kSha256Tag, hexDigest(PGPHASHALGO_SHA256, package, main));
    return true;
}

} // namespace CraftedRpm
