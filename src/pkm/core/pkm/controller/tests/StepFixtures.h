#pragma once

#include "foundation/Error.h"
#include "controller/IDeveloperModeProxy.h"
#include "controller/IImaKeyring.h"
#include "controller/ITrustedSourcesProxy.h"
#include "package/Package.h"
#include "package/RpmPackage.h"

#include "support/RpmBuilder.h"
#include "support/ScratchRoot.h"
#include "support/SignedRpm.h"

#include <PackageSignatures/Certificate.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

/// The trusted-sources service as the steps see it: it records each call ("addSource <key id>
/// <subject> prompt|quiet", "bind <id> <key id>", "unbind <id>", "missingSourceAllowed",
/// "webPwaSourceAllowed"), answers the two flags and, when told, refuses the three requests.
class RecordingTrustedSources final : public Core::PKM::ITrustedSourcesProxy {
public:
    void addSource(const Core::PKM::PackageSource &source, bool showPrompt) override
    {
        record("addSource " + source.keyId() + " " + source.subject() + (showPrompt ? " prompt" : " quiet"));
    }
    void bindPackageToSource(const std::string &packageId, const std::string &keyId) override
    {
        record("bind " + packageId + " " + keyId);
    }
    void unbindPackageFromSource(const std::string &packageId) override { record("unbind " + packageId); }
    bool missingSourceAllowed() override
    {
        calls.push_back("missingSourceAllowed");
        return missingSource;
    }
    bool webPwaSourceAllowed() override
    {
        calls.push_back("webPwaSourceAllowed");
        return webPwaSource;
    }

    std::vector<std::string> calls;
    bool missingSource = false;
    bool webPwaSource = false;
    std::optional<Common::Error> refusal;

private:
    void record(std::string call)
    {
        calls.push_back(std::move(call));
        if (refusal)
            throw *refusal;
    }
};

/// A ".ima" keyring in memory: a set of DER certificates, as the kernel keeps one key per
/// description. Every call is counted; `result` makes it refuse.
class RecordingImaKeyring final : public Core::PKM::IImaKeyring {
public:
    Common::Ima::Result insertCertificate(const PackageSignatures::Bytes &der) override
    {
        ++calls;
        if (result == Common::Ima::NoError)
            keys.insert(der);
        return result;
    }
    Common::Ima::Result removeCertificate(const PackageSignatures::Bytes &der) override
    {
        ++calls;
        if (result != Common::Ima::NoError)
            return result;
        return keys.erase(der) ? Common::Ima::NoError : Common::Ima::NotFound;
    }

    std::set<PackageSignatures::Bytes> keys;
    int calls = 0;
    Common::Ima::Result result = Common::Ima::NoError;
};

/// The developer-mode service's answer, and how often it was asked.
class FixedDeveloperMode final : public Core::PKM::IDeveloperModeProxy {
public:
    explicit FixedDeveloperMode(bool enabled)
        : m_enabled(enabled)
    {
    }
    bool isEnabled() noexcept override
    {
        ++asked;
        return m_enabled;
    }
    int asked = 0;

private:
    bool m_enabled;
};

/// A package known only by its facts, as a web application is: there is no RPM file behind it.
class FactsPackage final : public Core::PKM::Package {
public:
    struct Facts {
        std::string id = "ru.example.notes";
        std::string architecture = "noarch";
        std::string keyId = "KEY1";
        std::string subgroup = "regular";
        std::vector<std::string> prevKeyIds = {};
        std::string sourceKeyId = ".web.pwa.apps";
        std::optional<std::string> orgname = std::string("ru.example");
        std::optional<std::string> appname = std::string("notes");
    };

    explicit FactsPackage(const Facts &facts)
        : Package(facts.id, "1.0", facts.architecture,
                  Core::PKM::PackageDeveloper(facts.keyId, facts.subgroup, facts.prevKeyIds),
                  Core::PKM::PackageSource(facts.sourceKeyId, "", {}), facts.orgname, facts.appname)
    {
    }

    static std::shared_ptr<Core::PKM::Package> make(const Facts &facts)
    {
        return std::make_shared<FactsPackage>(facts);
    }

    Core::PKM::ExtractedPackage extract(const std::filesystem::path &, const std::filesystem::path &) const override
    {
        throw std::logic_error("a package of facts has no content");
    }
};

/// The rpmbuild spec file of a small application package: a data file and a desktop file naming
/// the organisation and the application. Architecture "native" builds for this machine.
inline std::string applicationSpec(const std::string &id, const std::string &version = "1.0",
                                   const std::string &orgname = "ru.example",
                                   const std::string &architecture = "noarch")
{
    std::string spec = "Name: " + id + "\nVersion: " + version + "\nRelease: 1\nSummary: Step test\nLicense: MIT\n";
    if (architecture != "native")
        spec += "BuildArch: " + architecture + "\n";
    return spec + "%description\nStep test\n%install\nmkdir -p %{buildroot}/usr/share/" + id +
           " %{buildroot}/usr/share/applications\nprintf 'data\\n' > %{buildroot}/usr/share/" + id +
           "/data.txt\ncat > %{buildroot}/usr/share/applications/" + id +
           ".desktop <<'DESKTOP'\n[Desktop Entry]\nType=Application\nName=Step\nIcon=" + id + "\nExec=/usr/bin/" + id +
           "\n\n[X-Application]\nPermissions=\nOrganizationName=" + orgname +
           "\nApplicationName=" + id.substr(id.rfind('.') + 1) + "\nDESKTOP\n%files\n/usr/share/" + id +
           "\n/usr/share/applications/" + id + ".desktop\n";
}

/// Unsigned packages built once per test process (each spec text once).
inline std::filesystem::path unsignedPackage(const std::string &spec)
{
    static std::mutex mutex;
    static RpmBuilder builder;
    static std::map<std::string, std::filesystem::path> built;
    std::lock_guard lock(mutex);
    auto found = built.find(spec);
    if (found == built.end())
        found = built.emplace(spec, builder.build(spec)).first;
    return found->second;
}

/// A scratch root that trusts the test authority and runs on an "aarch64" device, with the
/// package manager reading signed packages from it as it reads them on a device.
class StepTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestPki::shared().installAuthority(root.path());
        root.write("etc/rpm/platform", "aarch64-tuvo-linux\n");
    }

    /// The signed package read as the package manager reads it.
    std::shared_ptr<Core::PKM::RpmPackage> read(const SignedRpm &signer) const
    {
        return Core::PKM::RpmPackage::Builder(root / "opt/pkm/tmp").setPath(signer.sign()).build();
    }

    /// The signed package as if its signatures were gone: an RPM package that the signature
    /// database cannot place, which the package reader itself would never hand out.
    std::shared_ptr<Core::PKM::RpmPackage> readWithoutSignatures(const SignedRpm &signer) const
    {
        const auto package = read(signer);
        return std::make_shared<Core::PKM::RpmPackage>(
            package->id(), package->version(), package->architecture(), package->developer(), package->source(),
            package->orgname(), package->appname(), package->path(), package->entries(), package->mappings(),
            std::vector<PackageSignatures::Cms>{}, package->developerCertificate());
    }

    static SignedRpm signer(const std::string &spec = applicationSpec("ru.example.notes"))
    {
        return SignedRpm(unsignedPackage(spec));
    }

    static PackageSignatures::Certificate certificate(const TestPki::Credentials &credentials)
    {
        return PackageSignatures::Certificate::readCertificateFromFile(credentials.certificate.string());
    }

    ScratchRoot root;
};

} // namespace TestSupport
