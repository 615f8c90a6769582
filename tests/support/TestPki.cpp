#include "support/TestPki.h"

#include "support/Process.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace TestSupport {

TestPki::TestPki()
    : m_dir("test-pki")
{
    make("developer-regular", "regular");
}

TestPki &TestPki::shared()
{
    static TestPki pki;
    return pki;
}

TestPki::Credentials TestPki::developer(const std::string &subgroup, const std::string &name)
{
    return make(name.empty() ? "developer-" + subgroup : name, subgroup);
}

TestPki::Credentials TestPki::source(const std::string &name)
{
    return make(name, "source");
}

void TestPki::installAuthority(const fs::path &root) const
{
    const fs::path target = root / "etc/pkgseal/ca.pem";
    fs::create_directories(target.parent_path());
    fs::copy_file(caPath(), target, fs::copy_options::overwrite_existing);
}

TestPki::Credentials TestPki::make(const std::string &name, const std::string &kind)
{
    std::lock_guard lock(m_mutex);
    Credentials credentials{m_dir / (name + ".pem"), m_dir / (name + ".key")};
    if (m_made.contains(name))
        return credentials;
    const auto result = Process::run({PKGSEAL_MAKE_TEST_PKI, m_dir.path().string(), name + "=" + kind});
    if (result.exitCode != 0)
        throw std::runtime_error("make-test-pki failed for " + name + ": " + result.err);
    m_made.insert(name);
    return credentials;
}

} // namespace TestSupport
