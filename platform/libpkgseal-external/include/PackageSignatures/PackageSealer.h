#pragma once

#include "PackageSignatures/Bytes.h"
#include "PackageSignatures/SigningKey.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PackageSignatures {

/// Signs an RPM package: writes the developer CMS and, when a source key is given, the source CMS
/// into the package's signature header, replacing earlier ones.
class PackageSealer {
public:
    explicit PackageSealer(SigningKey developer);

    PackageSealer &setSource(SigningKey source);
    /// An earlier developer key; call in chain order, the oldest first.
    PackageSealer &addPreviousKey(SigningKey previous);
    /// Adds an IMA signature of every regular file, made with the developer key from the file
    /// digests of the package header.
    PackageSealer &setSignFiles(bool signFiles);
    /// A trustlet signature for the payload file with this path ("/usr/bin/x").
    PackageSealer &setTrustletSignature(const std::string &payloadPath, Bytes signature);

    /// Writes the signed package to output (which may be the input); the output is replaced
    /// atomically. Throws Error when the package cannot be read or written.
    void seal(const std::string &input, const std::string &output) const;

private:
    SigningKey m_developer;
    std::optional<SigningKey> m_source;
    std::vector<SigningKey> m_previous;
    bool m_signFiles = false;
    std::map<std::string, Bytes> m_trustlets;
};

} // namespace PackageSignatures
