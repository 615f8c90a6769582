#pragma once

#include "support/TestPki.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

/// Signs a package that RpmBuilder made with certificates of a test authority, through the
/// package-signature stand-in's signing tool. By default: a "regular" developer of the shared
/// authority, no source, IMA signatures for every regular file.
class SignedRpm {
public:
    explicit SignedRpm(std::filesystem::path package);

    /// The developer certificate: of the subgroup, and named `name` when several are needed.
    SignedRpm &developer(const std::string &subgroup, const std::string &name = {});
    SignedRpm &source(const std::string &name = "source");
    /// A source certificate of another authority than the developer's.
    SignedRpm &source(const std::string &name, TestPki &authority);
    /// An earlier key of the developer (a "regular" developer certificate of that name); call in
    /// chain order, the oldest first.
    SignedRpm &previousDeveloper(const std::string &name);
    SignedRpm &withoutImaSignatures();
    /// A trustlet signature for the payload file with this path ("/usr/bin/x").
    SignedRpm &trustlet(const std::string &payloadPath, const std::string &signature);
    /// Certificates of another authority than the shared one (the source's too, unless given).
    SignedRpm &authority(TestPki &pki);

    /// Writes a signed copy beside the package (a new file on every call) and returns its path.
    std::filesystem::path sign() const;

private:
    std::filesystem::path m_package;
    TestPki *m_pki;
    std::string m_subgroup = "regular";
    std::string m_developerName;
    std::optional<std::string> m_source;
    TestPki *m_sourcePki = nullptr;
    std::vector<std::string> m_previous;
    bool m_ima = true;
    std::map<std::string, std::string> m_trustlets;
};

} // namespace TestSupport
