#pragma once

#include "PackageSignatures/Bytes.h"
#include "PackageSignatures/Certificate.h"
#include "PackageSignatures/RotationChain.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PackageSignatures {

/// Whose signature a CMS is: the package's developer or the source that distributes it.
enum class CmsRole { Developer, Source };

/// One CMS signature of a package with the seal manifest it signs.
class Cms {
public:
    /// Decodes a CMS SignedData and its manifest; throws Error when either is malformed.
    static Cms fromDer(const Bytes &der);

    CmsRole role() const;
    /// The signer's certificate as the CMS carries it; empty when the CMS carries none.
    std::shared_ptr<Certificate> certificate() const;
    const RotationChain &rotationChain() const;
    /// The IMA signature ("security.ima" value) of the file at that index of the header's file
    /// list; empty when there is none.
    Bytes fileSignature(std::size_t index) const;
    /// The trustlet signature ("user.TA.shdr" value) of the file at that index; empty when none.
    Bytes trustletSignature(std::size_t index) const;
    /// The SHA-256 of the signed part of the package, as the manifest states it.
    const Bytes &contentDigest() const;
    Bytes toDer() const;

    /// True when the signature over the manifest is sound, the signer's certificate is legal under
    /// the authority file and belongs to the group of the role, the rotation chain holds, and the
    /// manifest names the given digest of the signed part.
    bool verify(const std::string &caPath, const Bytes &signedPartDigest) const;

private:
    struct Data;
    explicit Cms(std::shared_ptr<const Data> data);

    std::shared_ptr<const Data> m_data;
};

/// The first developer CMS of the list.
std::optional<Cms> developerCmsFromVector(const std::vector<Cms> &cmses);
/// The first source ("client") CMS of the list.
std::optional<Cms> clientCmsFromVector(const std::vector<Cms> &cmses);

} // namespace PackageSignatures
