/*
 * Splits an RPM package into its lead, its signature header and the signed part after them, and
 * writes copies with other signature tags. read() checks the layout and keeps the lead, the
 * signature header and the offset of the signed part; files(), fileDigestName() and write() open
 * the path again, so the file must still be there and unchanged. Header blobs go through librpm
 * for lookups and for rebuilding the signature header. write() copies the signed part byte for
 * byte, so signedPartDigest() gives the same result for the source and the copy, though the offset
 * may differ.
 */
#include "RpmFile.h"

#include "OpenSsl.h"
#include "PackageSignatures/Error.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <rpm/header.h>
#include <rpm/rpmpgp.h>
#include <rpm/rpmtag.h>
#include <rpm/rpmtd.h>
#include <unistd.h>

namespace PackageSignatures {

namespace {

constexpr std::array<std::uint8_t, 4> leadMagic{0xed, 0xab, 0xee, 0xdb};
constexpr std::array<std::uint8_t, 8> headerMagic{0x8e, 0xad, 0xe8, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr std::size_t chunkSize = 128 * 1024;

// Needs four readable bytes. Each is widened before its shift, so a top byte of 0x80 or more
// doesn't overflow a signed int. The bytes 00 00 01 02 give 258.
std::uint32_t bigEndian32(const std::uint8_t *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// A short read sets the stream's fail state, so a file that ends early throws instead of yielding
// a partly filled buffer.
Bytes readExactly(std::istream &in, std::size_t length, const std::string &what)
{
    Bytes bytes(length);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(length)))
        throw Error("Couldn't read " + what);
    return bytes;
}

struct HeaderLimits {
    std::uint32_t entries;
    std::uint32_t dataLength;
};
// rpm's own limits on the signature header and on the main header.
constexpr HeaderLimits signatureHeaderLimits{32, 64 * 1024 * 1024};
constexpr HeaderLimits mainHeaderLimits{0xffff, 0x0fffffff};

// Measures by seeking to the end and then restores the position, so the caller can go on reading
// where it was. A stream that can't tell its position counts as having nothing left.
std::uint64_t bytesLeft(std::istream &in)
{
    const auto position = in.tellg();
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.seekg(position);
    return end > position ? static_cast<std::uint64_t>(end - position) : 0;
}

/// A header as librpm imports it: index count and data length, index, data (no magic).
Bytes readHeaderBlob(std::istream &in, const HeaderLimits &limits, const std::string &path)
{
    // These 16 bytes are the 8-byte magic, the entry count at 8 and the data length at 12.
    const Bytes intro = readExactly(in, 16, "the header of " + path);
    if (!std::equal(headerMagic.begin(), headerMagic.end(), intro.begin()))
        throw Error("Not an RPM header in " + path);
    const std::uint32_t entries = bigEndian32(&intro[8]);
    const std::uint32_t dataLength = bigEndian32(&intro[12]);
    // The sum is formed in 64 bits and compared with what the file still holds before any buffer
    // is made for it, so a small file that claims a huge header fails here and not in the
    // allocation. With 2 entries and 100 data bytes, 2 * 16 + 100 = 132 more bytes must follow.
    if (entries == 0 || entries > limits.entries || dataLength > limits.dataLength ||
        std::uint64_t(entries) * 16 + dataLength > bytesLeft(in))
        throw Error("Implausible RPM header size in " + path);
    // Count and length stay in the blob because headerImport expects them in front of the index.
    // In the example above the blob has 8 + 132 = 140 bytes.
    Bytes blob(intro.begin() + 8, intro.end());
    const Bytes rest = readExactly(in, std::size_t(entries) * 16 + dataLength, "the header of " + path);
    blob.insert(blob.end(), rest.begin(), rest.end());
    return blob;
}

// Zero bytes that bring the blob to a multiple of 8: 140 % 8 is 4, so 4 are needed. The outer
// modulo turns the 8 that a size of 144 would give into 0.
std::uint64_t padding(std::uint64_t blobSize)
{
    return (8 - blobSize % 8) % 8;
}

struct HeaderDeleter {
    void operator()(headerToken_s *header) const { headerFree(header); }
};
using HeaderPtr = std::unique_ptr<headerToken_s, HeaderDeleter>;

// Owns what librpm puts into a tag container. The reset in the constructor lets the destructor run
// even when no lookup filled it, and copying is off because two copies would free the same data.
struct TagData {
    TagData() { rpmtdReset(&data); }
    ~TagData() { rpmtdFreeData(&data); }
    TagData(const TagData &) = delete;
    TagData &operator=(const TagData &) = delete;
    rpmtd_s data;
};

// HEADERIMPORT_COPY makes librpm work on its own copy. That is why the const_cast does no harm to
// the blob and why files() can pass a temporary.
HeaderPtr importHeader(const Bytes &blob)
{
    HeaderPtr header(
        headerImport(const_cast<std::uint8_t *>(blob.data()), static_cast<unsigned>(blob.size()), HEADERIMPORT_COPY));
    if (!header)
        throw Error("Couldn't import an RPM header");
    return header;
}

/// A copy of the signature header with the tags replaced, laid out again as one immutable region
/// the way rpm itself writes signature headers.
Bytes replaceTags(const Bytes &signatureHeader, const std::map<std::uint32_t, std::optional<Bytes>> &tags)
{
    const HeaderPtr original = importHeader(signatureHeader);
    HeaderPtr changed(headerNew());
    HeaderIterator iterator = headerInitIterator(original.get());
    TagData entry;
    // Carries over the tags the map doesn't name. A named tag is left out here whether it will be
    // set anew or removed, so an old value never stands beside a new one.
    while (headerNext(iterator, &entry.data)) {
        if (!tags.contains(entry.data.tag))
            headerPut(changed.get(), &entry.data, HEADERPUT_DEFAULT);
        // The next round overwrites the container, so its data has to be released first.
        rpmtdFreeData(&entry.data);
    }
    headerFreeIterator(iterator);
    for (const auto &[tag, value] : tags) {
        if (!value)
            continue;
        // A bare container, not TagData, because it only borrows the map's bytes.
        rpmtd_s data;
        rpmtdReset(&data);
        data.tag = tag;
        data.type = RPM_BIN_TYPE;
        data.count = static_cast<rpm_count_t>(value->size());
        data.data = const_cast<std::uint8_t *>(value->data());
        if (value->empty() || headerPut(changed.get(), &data, HEADERPUT_DEFAULT) != 1)
            throw Error("Couldn't put signature tag " + std::to_string(tag));
    }
    // headerReload consumes the header it is given, hence release(); keeping ownership in changed
    // would free it twice.
    HeaderPtr reloaded(headerReload(changed.release(), RPMTAG_HEADERSIGNATURES));
    unsigned int size = 0;
    // headerExport returns a malloc'ed block, which is copied into Bytes and then given back with
    // free().
    void *blob = reloaded ? headerExport(reloaded.get(), &size) : nullptr;
    if (!blob)
        throw Error("Couldn't lay out the signature header");
    Bytes bytes(static_cast<std::uint8_t *>(blob), static_cast<std::uint8_t *>(blob) + size);
    std::free(blob);
    return bytes;
}

// write() may take fewer bytes than offered, so the loop goes on from where it stopped: if 60 of
// 96 bytes went out, the next call offers the remaining 36. An interrupted call is repeated, and a
// length of 0 writes nothing.
void writeAll(int fd, const std::uint8_t *data, std::size_t length, const std::string &path)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Error("Couldn't write " + path + ": " + std::strerror(errno));
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void copyFrom(std::istream &in, int fd, const std::string &path)
{
    Bytes chunk(chunkSize);
    while (in) {
        in.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        // The last chunk is usually short, and that read also sets the fail state; gcount() still
        // tells how many bytes of the buffer are valid.
        writeAll(fd, chunk.data(), static_cast<std::size_t>(in.gcount()), path);
    }
    // The loop ends on a read error as well as at the end of the file, and only eof() tells them
    // apart.
    if (!in.eof())
        throw Error("Couldn't read the package while writing " + path);
}

// Turns rpm's algorithm number into the name that EVP_get_digestbyname() takes in
// SigningKey::signDigest(). Numbers outside the list throw.
std::string digestName(std::uint64_t rpmAlgorithm)
{
    switch (rpmAlgorithm) {
    case 0: // absent: rpm's legacy default
    case PGPHASHALGO_MD5:
        return "MD5";
    case PGPHASHALGO_SHA1:
        return "SHA1";
    case PGPHASHALGO_SHA224:
        return "SHA224";
    case PGPHASHALGO_SHA256:
        return "SHA256";
    case PGPHASHALGO_SHA384:
        return "SHA384";
    case PGPHASHALGO_SHA512:
        return "SHA512";
    }
    throw Error("Unknown file digest algorithm " + std::to_string(rpmAlgorithm));
}

} // namespace

RpmFile RpmFile::read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("Couldn't open " + path);
    RpmFile file;
    file.m_path = path;
    file.m_lead = readExactly(in, leadSize, "the lead of " + path);
    if (!std::equal(leadMagic.begin(), leadMagic.end(), file.m_lead.begin()))
        throw Error("Not an RPM package: " + path);
    file.m_signatureHeader = readHeaderBlob(in, signatureHeaderLimits, path);
    file.m_signedPartOffset = signedPartOffsetAfter(file.m_signatureHeader.size());
    // The main header must follow, or the file is cut short or no package at all.
    in.seekg(static_cast<std::streamoff>(file.m_signedPartOffset));
    // The blob is dropped; the call is made for its checks on magic, size and remaining length.
    readHeaderBlob(in, mainHeaderLimits, path);
    return file;
}

// Hashes in chunks, so memory use doesn't grow with the package. An offset right at the end of the
// file yields the digest of empty input.
Bytes RpmFile::signedPartDigest(const std::string &path, std::uint64_t offset)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(offset)))
        throw Error("Couldn't open " + path);
    OpenSsl::Sha256 sha256;
    Bytes chunk(chunkSize);
    while (in) {
        in.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        sha256.update(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (!in.eof())
        throw Error("Couldn't read " + path);
    return sha256.finish();
}

// The caller must pass signedPartLocatorSize readable bytes; the magic in them is not checked. The
// arithmetic is 64-bit, so even the largest count and length don't wrap around.
std::uint64_t RpmFile::signedPartOffset(const std::uint8_t *locator)
{
    const std::uint64_t signatureHeaderSize =
        8 + std::uint64_t(bigEndian32(locator + leadSize + 8)) * 16 + bigEndian32(locator + leadSize + 12);
    return signedPartOffsetAfter(signatureHeaderSize);
}

// A signature header of 140 bytes puts the signed part at 96 + 8 + 140 + 4 = 248.
std::uint64_t RpmFile::signedPartOffsetAfter(std::uint64_t signatureHeaderSize)
{
    return leadSize + headerMagic.size() + signatureHeaderSize + padding(signatureHeaderSize);
}

std::optional<Bytes> RpmFile::signatureTag(std::uint32_t tag) const
{
    const HeaderPtr header = importHeader(m_signatureHeader);
    TagData value;
    // A tag of another type counts as absent. HEADERGET_MINMEM lets the result point into the
    // header, so the bytes are copied out before the header is freed on return.
    if (headerGet(header.get(), tag, &value.data, HEADERGET_MINMEM) != 1 || value.data.type != RPM_BIN_TYPE)
        return std::nullopt;
    const auto *bytes = static_cast<const std::uint8_t *>(value.data.data);
    return Bytes(bytes, bytes + value.data.count);
}

// A failed open or seek needs no check of its own: the stream stays in its fail state and the
// first read in readHeaderBlob() throws.
Bytes RpmFile::mainHeaderBlob() const
{
    std::ifstream in(m_path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_signedPartOffset));
    return readHeaderBlob(in, mainHeaderLimits, m_path);
}

std::vector<RpmFile::FileEntry> RpmFile::files() const
{
    const HeaderPtr header = importHeader(mainHeaderBlob());
    TagData names;
    TagData digests;
    std::vector<FileEntry> entries;
    // The full paths are put together by librpm from directory and base names, which HEADERGET_EXT
    // asks for. A package without files gives an empty list.
    if (headerGet(header.get(), RPMTAG_FILENAMES, &names.data, HEADERGET_EXT) != 1)
        return entries;
    headerGet(header.get(), RPMTAG_FILEDIGESTS, &digests.data, HEADERGET_MINMEM);
    while (const char *name = rpmtdNextString(&names.data)) {
        // Both lists advance together, so a digest stays with the path at the same index. If the
        // digest tag is missing, its container is still empty and each entry gets an empty digest.
        const char *digest = rpmtdNextString(&digests.data);
        entries.push_back({name, digest ? digest : ""});
    }
    return entries;
}

std::string RpmFile::fileDigestName() const
{
    const HeaderPtr header = importHeader(mainHeaderBlob());
    // headerGetNumber() returns 0 for a missing tag, which digestName() maps to MD5.
    return digestName(headerGetNumber(header.get(), RPMTAG_FILEDIGESTALGO));
}

// The object keeps its old header and offset afterwards; call read() on the output to see the new
// tags.
void RpmFile::write(const std::string &output, const std::map<std::uint32_t, std::optional<Bytes>> &tags) const
{
    // Done before a file is created, so a tag that can't be set leaves nothing behind.
    const Bytes signatureHeader = replaceTags(m_signatureHeader, tags);
    std::ifstream in(m_path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(m_signedPartOffset)))
        throw Error("Couldn't open " + m_path);

    // mkstemp() fills in the X's within this string. The file lies in the output's directory
    // because rename() can't cross file systems.
    std::string temporary = output + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw Error("Couldn't create a file beside " + output + ": " + std::strerror(errno));
    try {
        writeAll(fd, m_lead.data(), m_lead.size(), temporary);
        writeAll(fd, headerMagic.data(), headerMagic.size(), temporary);
        writeAll(fd, signatureHeader.data(), signatureHeader.size(), temporary);
        // Computed from the new header, whose size may differ from the old one. Without these
        // bytes the main header would not start where read() looks for it.
        const Bytes zeros(padding(signatureHeader.size()), 0);
        writeAll(fd, zeros.data(), zeros.size(), temporary);
        copyFrom(in, fd, temporary);
        std::error_code error;
        // mkstemp() makes the file readable and writable by its owner alone, so the source's
        // permissions are put on it.
        std::filesystem::permissions(temporary, std::filesystem::status(m_path, error).permissions(), error);
        if (error)
            throw Error("Couldn't set the permissions of " + temporary + ": " + error.message());
        // Forces the content to disk before the rename gives it the final name; otherwise a crash
        // could leave that name on an incomplete file.
        if (::fsync(fd) != 0)
            throw Error("Couldn't write " + temporary + ": " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        std::filesystem::remove(temporary);
        throw;
    }
    // The source may be the output itself: the open stream keeps reading the old file, and only
    // here does the name move to the new one.
    if (::close(fd) != 0 || std::rename(temporary.c_str(), output.c_str()) != 0) {
        // Saved first, since remove() may change errno.
        const int error = errno;
        std::filesystem::remove(temporary);
        throw Error("Couldn't replace " + output + ": " + std::strerror(error));
    }
}

} // namespace PackageSignatures
