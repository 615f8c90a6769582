#pragma once

#include "PackageSignatures/Cms.h"
#include "PackageSignatures/SignedPartDigest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PackageSignatures {

/// A package file and the CMS signatures carried in its signature header.
class FileWithCmses {
public:
    /// Reads the signatures of an RPM file; empty when the file is no RPM package or a signature
    /// in it cannot be decoded. An unsigned package gives an object without CMSes.
    static std::unique_ptr<FileWithCmses> fromPath(const std::string &path);

    /// The developer CMS first, then the source CMS, each when present.
    const std::vector<Cms> &cmses() const { return m_cmses; }
    /// True when the file has at least one CMS and every CMS verifies (Cms::verify) against the
    /// digest of the file's signed part, read now.
    bool verifyCmses(const std::string &caPath) const;
    /// The same with the digest the caller took while streaming this very file's bytes, so the
    /// file is not read again. A digest whose signed part starts elsewhere than this file's is
    /// not this file's: the file is read then.
    bool verifyCmses(const std::string &caPath, const SignedPartDigest::Value &streamed) const;

private:
    bool verifyDigest(const std::string &caPath, const Bytes &digest) const;
    FileWithCmses(std::string path, std::uint64_t signedPartOffset, std::vector<Cms> cmses);

    std::string m_path;
    std::uint64_t m_signedPartOffset;
    std::vector<Cms> m_cmses;
};

} // namespace PackageSignatures
