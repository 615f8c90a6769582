#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace TestSupport {

/// A certificate authority with developer and source certificates, made at test time with the
/// package-signature stand-in's script. shared() is made once per test binary; further instances
/// stand for authorities the package manager does not trust.
class TestPki {
public:
    /// A certificate with its private key (PEM files).
    struct Credentials {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    TestPki();

    static TestPki &shared();

    /// A developer certificate of the subgroup ("regular", "system", ... as the library names
    /// them, or a number), made on first use; `name` tells apart several of one subgroup.
    Credentials developer(const std::string &subgroup, const std::string &name = {});
    /// A source certificate, made on first use.
    Credentials source(const std::string &name = "source");

    std::filesystem::path caPath() const { return m_dir / "ca.pem"; }
    /// Puts the authority where the package-signature library looks for it below a root.
    void installAuthority(const std::filesystem::path &root) const;

private:
    Credentials make(const std::string &name, const std::string &kind);

    TempDir m_dir;
    std::mutex m_mutex;
    std::set<std::string> m_made;
};

} // namespace TestSupport
