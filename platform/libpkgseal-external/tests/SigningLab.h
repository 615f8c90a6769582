#pragma once

#include "support/Process.h"
#include "support/RpmBuilder.h"
#include "support/TempDir.h"

#include <PackageSignatures/Cms.h>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// A test CA with certificates made on demand, a small real RPM package, and the signing tool.
/// Keys are made once per build tree: every lab of one authority has the same CA, and the same
/// certificate for a name and kind.
class SigningLab {
public:
    /// A lab of the named authority: labs of different authorities do not trust each other.
    explicit SigningLab(std::string authority = "lab");

    /// Makes (once) a certificate: a developer one of the subgroup, or a source one for "source".
    void make(const std::string &name, const std::string &kind);
    /// Makes a developer certificate of the lab's authority whose subject key identifier claims
    /// the victim's key id while the key inside is its own.
    void makeImpostor(const std::string &name, const std::string &victim);
    std::filesystem::path certificate(const std::string &name) const;
    std::filesystem::path key(const std::string &name) const;
    std::filesystem::path caPath() const;
    const std::filesystem::path &directory() const { return m_dir.path(); }

    /// The unsigned package (built once): /usr/bin/hello, the directory /usr/share/hello with
    /// data.txt and the symbolic link link.txt.
    const std::filesystem::path &package();
    /// Runs pkgseal-sign with the arguments.
    TestSupport::ProcessResult runSigner(const std::vector<std::string> &arguments) const;
    /// A signed copy of the package: developer certificate, optional source, more tool arguments.
    std::filesystem::path sign(const std::string &developer, const std::optional<std::string> &source = {},
                               const std::vector<std::string> &more = {});
    /// The CMSes of a signed file; fails the test when the file's signatures are unreadable.
    static std::vector<PackageSignatures::Cms> cmsesOf(const std::filesystem::path &package);

private:
    /// Puts the authority's CA in the lab's folder, made on first use in the build tree.
    void takeAuthority();
    /// Makes the certificate in the lab's folder with make-test-pki.
    void makeHere(const std::filesystem::path &folder, const std::string &name, const std::string &kind) const;

    std::string m_authority;
    bool m_hasAuthority = false;
    TestSupport::TempDir m_dir;
    TestSupport::RpmBuilder m_builder;
    std::set<std::string> m_made;
    std::optional<std::filesystem::path> m_package;
    int m_signed = 0;
};
