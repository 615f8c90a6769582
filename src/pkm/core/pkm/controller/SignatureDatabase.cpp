/*
 * Keeps one open signature database and, before handing it out, checks that the path still leads
 * to the same file.
 */
#include "controller/SignatureDatabase.h"

#include "package/RpmSignatures.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace Core::PKM {

SignatureDatabase &SignatureDatabase::shared()
{
    static SignatureDatabase instance;
    return instance;
}

std::optional<SignatureDatabase::FileIdentity> SignatureDatabase::identityOf(const fs::path &path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

PackageSignatures::Database &SignatureDatabase::current()
{
    const fs::path path = PackageSignatures::Database::defaultPath();
    // A file replaced by a rename has another inode and is opened anew. Without a recorded
    // identity nothing is reused, as two failed lookups would compare equal.
    if (m_database && path == m_path && m_identity && identityOf(path) == m_identity)
        return *m_database;
    close();
    m_database.emplace(openSignatureDatabase());
    m_path = path;
    m_identity = identityOf(path);
    return *m_database;
}

void SignatureDatabase::close()
{
    m_database.reset();
    m_identity.reset();
}

} // namespace Core::PKM
