/*
 * Rewrites a package's configuration, as plain text, into the resource file of its current
 * version. The record supplies the id, organisation and key id that form both paths and the
 * replacement. The source is read completely before the destination is truncated, so a failed read
 * leaves an earlier resource as it was.
 */
#include "database/SealdResourceFile.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "database/PackageNames.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

std::string readWhole(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throwError(Common::ErrorCode::Filesystem, "Failed to open resource seald file");
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throwError(Common::ErrorCode::Filesystem, "Failed to read resource seald file");
    return content;
}

// Left to right without overlaps; inserted text is not searched again.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The replacement used below begins with the searched text, so resuming at its start instead
    // of behind it would match forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

void generateSealdResourceFile(const PackageRecord &record, const IDatabasePathResolver &resolver)
{
    const std::string id = recordValue(record, "general.id").value_or("");
    const std::string orgName = recordValue(record, "general.orgname").value_or("");
    const std::string keyId = recordValue(record, "certificate.id").value_or("");
    if (id.empty() || orgName.empty() || keyId.empty())
        return;
    checkPackageId(id);
    const fs::path source = Common::Fs::rootFsPath() / "etc/seald/config.d" / (id + ".json");
    if (!Common::Fs::exists(source))
        return;
    const fs::path destination = resolver.packageTalvorResourcesSealdFile(id, UsingPackageDirectory::Current);

    // For "ru.example" and "KEY1", "/usr/share/common/ru.example/a" becomes
    // "/usr/share/common/ru.example/KEY1/a"; the closing slash keeps "ru.example2" from matching.
    const std::string shared = "/usr/share/common/" + orgName + "/";
    const std::string content = replaceAll(readWhole(source), shared, shared + keyId + "/");

    Common::Fs::createDirectories(destination.parent_path());
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out)
        throwError(Common::ErrorCode::Internal, "Failed to open resource seald file");
    out << content;
    // Closing flushes the buffer, so late write errors reach the check below; the destructor would
    // swallow them.
    out.close();
    if (!out)
        throwError(Common::ErrorCode::Internal, "Failed to create resource seald file");
}

} // namespace Core::PKM
