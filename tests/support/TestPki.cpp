/*
 * Makes test certificates and keys on demand by running a program, and keeps them in a folder that
 * is either temporary or given by the caller. developer() and source() both lead to make(), which
 * looks at the names this object already has, then at the files on disk, and runs the program
 * last. A mutex covers threads using one object, and a file lock covers processes sharing the
 * folder.
 */
#include "support/TestPki.h"

#include "support/Process.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport {

namespace {

// Serialises the script's runs on one folder across processes.
class FolderLock {
public:
    // The lock belongs to the open file, so the destructor's close() releases it; O_CLOEXEC keeps
    // programs started meanwhile from holding it on.
    explicit FolderLock(const fs::path &folder)
        : m_fd(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            throw std::runtime_error("couldn't lock " + folder.string());
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { ::close(m_fd); }

private:
    int m_fd;
};

} // namespace

TestPki::TestPki()
    : m_temp(std::in_place, "test-pki")
    , m_path(m_temp->path())
{
    // developer("regular", "") asks for this same name and kind, so the default developer is ready
    // from the start.
    make("developer-regular", "regular");
}

TestPki::TestPki(fs::path directory)
    : m_path(std::move(directory))
{
    fs::create_directories(m_path);
    make("developer-regular", "regular");
}

TestPki &TestPki::shared()
{
    static TestPki pki{fs::path(TALVOR_TEST_PKI_CACHE)};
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
    // One name may be asked for with several kinds; the files carry both.
    const std::string file = name + "." + kind;
    std::lock_guard lock(m_mutex);
    Credentials credentials{m_path / (file + ".pem"), m_path / (file + ".key")};
    if (m_made.contains(file))
        return credentials;
    FolderLock folderLock(m_path);
    // Checked under the folder lock, because another process may have made the pair while this one
    // waited.
    if (!fs::exists(credentials.certificate) || !fs::exists(credentials.key)) {
        const auto result = Process::run({PKGSEAL_MAKE_TEST_PKI, m_path.string(), file + "=" + kind});
        if (result.exitCode != 0)
            throw std::runtime_error("make-test-pki failed for " + name + ": " + result.err);
    }
    // Noted only after success, so a failed run is tried again on the next call.
    m_made.insert(file);
    return credentials;
}

} // namespace TestSupport
