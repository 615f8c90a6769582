#pragma once

#include <PackageSignatures/Cms.h>

#include <string>
#include <vector>

namespace Core::PKM {

/// The facts of a package's developer certificate: its key id, its subgroup as text and the key
/// ids the developer used before, in the order of the certificate's rotation chain.
class PackageDeveloper {
public:
    PackageDeveloper(std::string keyId, std::string subgroup, std::vector<std::string> prevKeyIds);
    /// The facts of the developer's CMS among a package's signatures; throws
    /// MissingDeveloperSignature when there is none or it carries no certificate.
    explicit PackageDeveloper(const std::vector<PackageSignatures::Cms> &signatures);

    const std::string &keyId() const { return m_keyId; }
    const std::string &subgroup() const { return m_subgroup; }
    const std::vector<std::string> &prevKeyIds() const { return m_prevKeyIds; }

private:
    std::string m_keyId;
    std::string m_subgroup;
    std::vector<std::string> m_prevKeyIds;
};

} // namespace Core::PKM
