/*
 * Sets up what the signature tests work on: a CA with certificates and keys, a small RPM package,
 * and signed copies of it. Certificates come from a script, by way of a shared cache if there is
 * one; in that case the lab first takes the cached CA, so that cached certificates chain to it.
 * The package is built on first use and then passed to the signing tool. Setup steps throw on
 * failure, while runSigner hands back the exit code for tests that expect a refusal.
 */
#include "SigningLab.h"

#include "support/PackageCache.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/FileWithCmses.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

namespace fs = std::filesystem;
using TestSupport::Process;

namespace {

// Tests depend on this content: the name and version, and a file list of hello, the directory,
// data.txt and link.txt with the indexes 0 to 3. The raw string leaves the backslashes for printf
// in the build script.
constexpr const char *helloSpec = R"(Name: hello
Version: 1.0
Release: 3
Summary: A package to sign
License: MIT
BuildArch: noarch
%description
A package to sign.
%install
mkdir -p %{buildroot}/usr/bin %{buildroot}/usr/share/hello
printf '#!/bin/sh\necho hello\n' > %{buildroot}/usr/bin/hello
chmod 755 %{buildroot}/usr/bin/hello
echo data > %{buildroot}/usr/share/hello/data.txt
ln -s data.txt %{buildroot}/usr/share/hello/link.txt
%files
/usr/bin/hello
/usr/share/hello
)";

// What makes the keys, so that a changed script makes them anew.
const std::string &script()
{
    static const std::string content = TestSupport::fileContent(PKGSEAL_MAKE_TEST_PKI);
    return content;
}

} // namespace

// Creates no keys yet. The authority name becomes part of the cache keys, so labs with different
// names get different CAs.
SigningLab::SigningLab(std::string authority)
    : m_authority(std::move(authority))
    , m_dir("pkgseal-lab")
{
}

void SigningLab::make(const std::string &name, const std::string &kind)
{
    // A name is made once. A second call with another kind changes nothing and leaves the first
    // certificate in place.
    if (m_made.contains(name))
        return;
    const fs::path pki = m_dir / "pki";
    const auto *cache = TestSupport::PackageCache::shared();
    if (!cache) {
        makeHere(pki, name, kind);
        m_made.insert(name);
        return;
    }
    // The CA has to be in the pki folder first: it is copied from there below, and a fetched
    // certificate is of use only beside the CA that issued it.
    takeAuthority();
    // Everything that decides the result goes into the key, so a change in one of these values
    // leads to a new entry.
    const std::string key = TestSupport::PackageCache::key({"pkgseal-lab", script(), m_authority, name, kind});
    if (!cache->fetch(key, pki)) {
        // Made aside under the authority's CA; the entry holds the certificate and its key only.
        const TestSupport::TempDir aside("pkgseal-lab-entry");
        fs::copy(pki / "ca.pem", aside / "ca.pem");
        fs::copy(pki / "ca.key", aside / "ca.key");
        makeHere(aside.path(), name, kind);
        fs::create_directories(aside / "entry");
        for (const std::string extension : {".pem", ".key"})
            fs::copy(aside / (name + extension), aside / "entry" / (name + extension));
        cache->store(key, aside / "entry");
        // The folder already holds the CA and perhaps other certificates, so the new pair is added
        // to them.
        fs::copy(aside / "entry", pki, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    m_made.insert(name);
}

void SigningLab::takeAuthority()
{
    if (m_hasAuthority)
        return;
    // Dereferenced without a check, so this may be called only when a shared cache exists, as make
    // ensures.
    const auto &cache = *TestSupport::PackageCache::shared();
    const std::string key = TestSupport::PackageCache::key({"pkgseal-lab-ca", script(), m_authority});
    if (!cache.fetch(key, m_dir / "pki")) {
        // The script makes a CA only along with a certificate. Labs that make theirs at once
        // keep the one stored first.
        const TestSupport::TempDir aside("pkgseal-lab-ca");
        makeHere(aside.path(), "seed", "regular");
        fs::create_directories(aside / "entry");
        fs::copy(aside / "ca.pem", aside / "entry/ca.pem");
        fs::copy(aside / "ca.key", aside / "entry/ca.key");
        cache.store(key, aside / "entry");
        // Fetches the entry again instead of using the CA just made. If another lab stored its CA
        // first, both go on with that one, and the certificates they cache fit together.
        if (!cache.fetch(key, m_dir / "pki"))
            throw std::runtime_error("the test authority " + m_authority + " could not be cached");
    }
    m_hasAuthority = true;
}

void SigningLab::makeHere(const fs::path &folder, const std::string &name, const std::string &kind) const
{
    // The script takes the folder and then name=kind, for example developer=regular.
    const auto result = Process::run({PKGSEAL_MAKE_TEST_PKI, folder.string(), name + "=" + kind});
    if (result.exitCode != 0)
        throw std::runtime_error("make-test-pki failed: " + result.err);
}

// Makes a certificate with a key of its own that states the victim's key id. The victim and the CA
// must already be in the pki folder. The result is neither cached nor noted in m_made.
void SigningLab::makeImpostor(const std::string &name, const std::string &victim)
{
    const std::string keyId = PackageSignatures::Certificate::readCertificateFromFile(certificate(victim)).keyId();
    std::string claimed;
    // OpenSSL expects the bytes separated by colons, so a1b2c3 becomes a1:b2:c3.
    for (std::size_t i = 0; i < keyId.size(); i += 2)
        claimed += (i ? ":" : "") + keyId.substr(i, 2);
    // Giving the key identifier explicitly makes OpenSSL write this value instead of one derived
    // from the impostor's own key.
    const fs::path extensions = m_dir.write(name + ".ext", "subjectKeyIdentifier=" + claimed +
                                                               "\n2.25.36817507232575451494530690091200761511.1=ASN1:"
                                                               "INTEGER:1\n2.25.36817507232575451494530690091200761511."
                                                               "2=ASN1:INTEGER:1\n");
    const fs::path request = m_dir / (name + ".csr");
    // The order matters: the first command creates the key and the request, and the second has the
    // lab's CA sign that request.
    const std::vector<std::vector<std::string>> commands{
        {"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key(name).string(), "-out",
         request.string(), "-subj", "/O=Pkgseal test/CN=" + name},
        {"openssl", "x509", "-req", "-sha256", "-days", "30", "-in", request.string(), "-CA", caPath().string(),
         "-CAkey", (m_dir / "pki/ca.key").string(), "-set_serial", "7", "-extfile", extensions.string(), "-out",
         certificate(name).string()},
    };
    for (const auto &command : commands)
        if (Process::run(command).exitCode != 0)
            throw std::runtime_error("openssl failed to make the impostor certificate");
}

fs::path SigningLab::certificate(const std::string &name) const
{
    return m_dir / "pki" / (name + ".pem");
}

fs::path SigningLab::key(const std::string &name) const
{
    return m_dir / "pki" / (name + ".key");
}

fs::path SigningLab::caPath() const
{
    return m_dir / "pki/ca.pem";
}

const fs::path &SigningLab::package()
{
    // Later calls return the same path, so tests share one unsigned package within a lab.
    if (!m_package)
        m_package = m_builder.build(helloSpec);
    return *m_package;
}

TestSupport::ProcessResult SigningLab::runSigner(const std::vector<std::string> &arguments) const
{
    std::vector<std::string> argv{PKGSEAL_SIGN_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Process::run(argv);
}

fs::path SigningLab::sign(const std::string &developer, const std::optional<std::string> &source,
                          const std::vector<std::string> &more)
{
    // The counter gives each call its own file, signed-1.rpm, signed-2.rpm and so on, so earlier
    // results stay intact and the unsigned package is not overwritten.
    const fs::path output = m_dir / ("signed-" + std::to_string(++m_signed) + ".rpm");
    std::vector<std::string> arguments{"--developer-cert", certificate(developer).string(),
                                       "--developer-key",  key(developer).string(),
                                       "--output",         output.string()};
    if (source)
        arguments.insert(arguments.end(),
                         {"--source-cert", certificate(*source).string(), "--source-key", key(*source).string()});
    arguments.insert(arguments.end(), more.begin(), more.end());
    // The package path comes last, after the caller's additional options.
    arguments.push_back(package().string());
    const auto result = runSigner(arguments);
    if (result.exitCode != 0)
        throw std::runtime_error("pkgseal-sign failed: " + result.err);
    return output;
}

std::vector<PackageSignatures::Cms> SigningLab::cmsesOf(const fs::path &package)
{
    const auto file = PackageSignatures::FileWithCmses::fromPath(package.string());
    // Marks the test as failed but lets it run on, as a fatal assertion cannot be used in a
    // function that returns a value. Callers get an empty list and should check its size before
    // indexing.
    if (!file)
        ADD_FAILURE() << "unreadable signatures in " << package;
    return file ? file->cmses() : std::vector<PackageSignatures::Cms>{};
}
