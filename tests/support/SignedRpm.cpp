/*
 * Gathers signing choices through chained setters and acts on them only in sign(), which fetches
 * the certificates, forms a cache key and runs the signing tool if the cache can't supply the
 * result. Authorities are held by pointer and must still exist when sign() runs. Because they are
 * looked up there, authority() may come before or after the calls that name certificates.
 */
#include "support/SignedRpm.h"

#include "support/PackageCache.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <atomic>
#include <stdexcept>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

// Shared by all objects in the process, so two signers of one package get different output names.
std::atomic<int> s_signed{0};

void append(std::vector<std::string> &arguments, const char *certificateOption, const char *keyOption,
            const TestPki::Credentials &credentials)
{
    arguments.insert(arguments.end(),
                     {certificateOption, credentials.certificate.string(), keyOption, credentials.key.string()});
}

} // namespace

SignedRpm::SignedRpm(fs::path package)
    : m_package(std::move(package))
    , m_pki(&TestPki::shared())
{
}

SignedRpm &SignedRpm::developer(const std::string &subgroup, const std::string &name)
{
    m_subgroup = subgroup;
    m_developerName = name;
    return *this;
}

SignedRpm &SignedRpm::source(const std::string &name)
{
    m_source = name;
    return *this;
}

SignedRpm &SignedRpm::source(const std::string &name, TestPki &authority)
{
    m_source = name;
    m_sourcePki = &authority;
    return *this;
}

SignedRpm &SignedRpm::previousDeveloper(const std::string &name)
{
    m_previous.push_back(name);
    return *this;
}

SignedRpm &SignedRpm::withoutImaSignatures()
{
    m_ima = false;
    return *this;
}

SignedRpm &SignedRpm::trustlet(const std::string &payloadPath, const std::string &signature)
{
    // A second call for the same path replaces the first signature.
    m_trustlets[payloadPath] = signature;
    return *this;
}

SignedRpm &SignedRpm::authority(TestPki &pki)
{
    m_pki = &pki;
    return *this;
}

fs::path SignedRpm::sign() const
{
    // On the process's first call, foo-1.0.rpm becomes foo-1.0.signed-1.rpm in the same folder.
    const fs::path output =
        m_package.parent_path() / (m_package.stem().string() + ".signed-" + std::to_string(++s_signed) + ".rpm");
    std::vector<std::string> argv{PKGSEAL_SIGN_TOOL, "--output", output.string()};
    // The key holds what the signature depends on: the package, the keys, the options and the tool.
    std::string credentials;
    const auto add = [&](const char *certificateOption, const char *keyOption, const TestPki::Credentials &c) {
        append(argv, certificateOption, keyOption, c);
        // File contents go into the key instead of paths, so equal credentials in another folder
        // still match; the option names keep a developer's key apart from a source's.
        credentials += std::string(certificateOption) + '\0' + fileContent(c.certificate) + '\0' +
                       fileContent(c.key) + '\0';
    };
    add("--developer-cert", "--developer-key", m_pki->developer(m_subgroup, m_developerName));
    if (m_source)
        add("--source-cert", "--source-key", (m_sourcePki ? m_sourcePki : m_pki)->source(*m_source));
    for (const auto &previous : m_previous)
        add("--previous-cert", "--previous-key", m_pki->developer("regular", previous));
    if (m_ima)
        argv.push_back("--ima");
    std::string trustletKey;
    // The map is ordered by path, so the order of the trustlet() calls does not change the key.
    for (const auto &[payloadPath, signature] : m_trustlets)
        trustletKey += payloadPath + '\0' + signature + '\0';
    // A rebuilt tool has a new modification time, which keeps results of the old one from being
    // fetched.
    const auto tool = fs::last_write_time(PKGSEAL_SIGN_TOOL).time_since_epoch().count();
    const std::string key = PackageCache::key({"pkgseal-sign", std::to_string(tool), fileContent(m_package),
                                               credentials, m_ima ? "ima" : "", trustletKey});
    const PackageCache *cache = PackageCache::shared();
    if (cache && cache->fetch(key, output))
        return output;

    // This folder has to last until the tool has ended, since the arguments name files in it. The
    // files are numbered because a payload path such as /usr/bin/x can't serve as a plain file
    // name.
    TempDir trustlets("trustlets");
    int count = 0;
    for (const auto &[payloadPath, signature] : m_trustlets) {
        const fs::path file = trustlets.write("trustlet-" + std::to_string(++count), signature);
        argv.insert(argv.end(), {"--trustlet", payloadPath + "=" + file.string()});
    }
    argv.push_back(m_package.string());
    const auto result = Process::run(argv);
    if (result.exitCode != 0)
        throw std::runtime_error("pkgseal-sign failed: " + result.err);
    if (cache)
        cache->store(key, output);
    return output;
}

} // namespace TestSupport
