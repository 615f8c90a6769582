#pragma once

#include <PackageSignatures/Cms.h>

#include <string>
#include <vector>

namespace Core::PKM {

/// Key id of the source of a package that carries no usable source signature.
inline const std::string NoSourceKeyId = ".no.source.apps";
/// Key id of the source of every web-application package.
inline const std::string WebPwaSourceKeyId = ".web.pwa.apps";

/// The facts of a package's source certificate (or a pseudo-source id with an empty subject), and
/// the packages bound to it where the trusted-sources service reports a source.
class PackageSource {
public:
    PackageSource(std::string keyId, std::string subject, std::vector<std::string> boundPackages);
    /// The facts of the source's CMS among a package's signatures; the pseudo-source
    /// NoSourceKeyId when there is none or it carries no certificate. Never throws of its own.
    explicit PackageSource(const std::vector<PackageSignatures::Cms> &signatures);

    const std::string &keyId() const { return m_keyId; }
    const std::string &subject() const { return m_subject; }
    const std::vector<std::string> &boundPackages() const { return m_boundPackages; }

private:
    std::string m_keyId;
    std::string m_subject;
    std::vector<std::string> m_boundPackages;
};

} // namespace Core::PKM
