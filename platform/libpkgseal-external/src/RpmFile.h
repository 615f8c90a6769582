#pragma once

#include "PackageSignatures/Bytes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PackageSignatures {

/// Tags of the RPM signature header that carry our CMSes (binary values). rpm ignores signature
/// tags it does not know, and the signature header lies outside what rpm's own digests cover.
namespace SignatureTags {
inline constexpr std::uint32_t developerCms = 31801;
inline constexpr std::uint32_t sourceCms = 31802;
} // namespace SignatureTags

/// The parts of an RPM file that sealing reads and rewrites: the lead, the signature header, and
/// the signed part that follows them (main header and payload, to the end of the file).
class RpmFile {
public:
    /// One entry of the main header's file list, in header order.
    struct FileEntry {
        std::string path;
        std::string digest; ///< hex digest of a regular file's content; empty for other entries
    };

    /// Reads the lead and the signature header; throws Error when the file is no RPM package.
    static RpmFile read(const std::string &path);
    /// SHA-256 of the file from offset to its end.
    static Bytes signedPartDigest(const std::string &path, std::uint64_t offset);

    static constexpr std::size_t leadSize = 96;
    /// The file's first bytes that fix where its signed part starts: the lead and the signature
    /// header's magic, entry count and data length.
    static constexpr std::size_t signedPartLocatorSize = leadSize + 16;
    /// Where the signed part starts, from the locator bytes. Only read() tells whether the file
    /// really is a package; for another file this is some offset past the locator.
    static std::uint64_t signedPartOffset(const std::uint8_t *locator);

    std::uint64_t signedPartOffset() const { return m_signedPartOffset; }
    /// A binary tag of the signature header.
    std::optional<Bytes> signatureTag(std::uint32_t tag) const;
    /// The main header's file list; throws Error when the header cannot be read.
    std::vector<FileEntry> files() const;
    /// The main header's file digest algorithm as an OpenSSL digest name ("SHA256").
    std::string fileDigestName() const;

    /// Writes the package to output with the signature header's tags replaced: a tag mapped to
    /// bytes is set, a tag mapped to nothing is removed. Writes a temporary file beside output
    /// and renames it, so output is never half written.
    void write(const std::string &output, const std::map<std::uint32_t, std::optional<Bytes>> &tags) const;

private:
    static std::uint64_t signedPartOffsetAfter(std::uint64_t signatureHeaderSize);
    Bytes mainHeaderBlob() const;

    std::string m_path;
    Bytes m_lead;
    Bytes m_signatureHeader; ///< without its 8-byte magic, as librpm imports it
    std::uint64_t m_signedPartOffset = 0;
};

} // namespace PackageSignatures
