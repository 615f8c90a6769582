/*
 * Reads and writes extended attributes through the system calls. Reading takes two calls, one for
 * the size and one for the data, and listing fetches each name's value through
 * `getExtendedAttribute`. Writing by path acts on a link itself, whereas reading and listing
 * follow it.
 */
#include "foundation/Fs.h"

#include "foundation/FsDetail.h"

#include <sys/xattr.h>

namespace fs = std::filesystem;

namespace Common::Fs {

using Detail::fail;

void setExtendedAttribute(const fs::path &path, const std::string &name, const std::string &value)
{
    // An attribute that already exists therefore keeps its old value.
    if (value.empty())
        return;
    // Flags of 0 create the attribute or replace its value.
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
        fail("Couldn't attach " + name + " extended attribute to " + path.string());
}

void setExtendedAttribute(int descriptor, const fs::path &path, const std::string &name, const std::string &value)
{
    if (value.empty())
        return;
    if (::fsetxattr(descriptor, name.c_str(), value.data(), value.size(), 0) != 0)
        fail("Couldn't attach " + name + " extended attribute to " + path.string());
}

std::string getExtendedAttribute(const fs::path &path, const std::string &name)
{
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0)
        fail("Couldn't retrieve size of " + name + " extended attribute: " + path.string());
    std::string value(static_cast<size_t>(size), '\0');
    // A second call with a zero-sized buffer would only ask for the size again.
    if (size == 0)
        return value;
    const ssize_t read = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (read < 0)
        fail("Couldn't retrieve " + name + " extended attribute: " + path.string());
    // The value may have shrunk since the size was asked, so the surplus is cut off. One that has
    // grown no longer fits and fails above.
    value.resize(static_cast<size_t>(read));
    return value;
}

ExtendedAttributes listExtendedAttributes(const fs::path &path)
{
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0)
        fail("Couldn't retrieve size of extended attributes: " + path.string());
    std::string names(static_cast<size_t>(size), '\0');
    const ssize_t read = size == 0 ? 0 : ::listxattr(path.c_str(), names.data(), names.size());
    if (read < 0)
        fail("Couldn't retrieve extended attributes: " + path.string());
    names.resize(static_cast<size_t>(read));

    ExtendedAttributes attributes;
    // The kernel hands the names over as one block of NUL-terminated strings.
    for (size_t begin = 0; begin < names.size();) {
        // For "user.a" and "user.b" the block has 14 bytes: the first name ends at 6, the second
        // runs from 7 to 13, and the next start, 14, ends the loop.
        const size_t end = names.find('\0', begin);
        std::string name = names.substr(begin, end - begin);
        // An attribute removed since the names were read makes this throw and fails the whole
        // listing.
        std::string value = getExtendedAttribute(path, name);
        attributes.emplace_back(std::move(name), std::move(value));
        begin = end == std::string::npos ? names.size() : end + 1;
    }
    return attributes;
}

} // namespace Common::Fs
