/*
 * Builds the sdbus errors that callers receive from Common::Error values. A helper first picks the
 * code number, then the converter has the matching ErrorCodeHelper spell it as an error name. The
 * number counts only within the category that owns it, as two categories may give the same number
 * different meanings.
 */
#include "BusErrors.h"

#include "foundation/ErrorCodeHelper.h"
#include "trustedsources/ErrorCode.h"
#include "trustedsources/ErrorCodeHelper.h"

namespace Daemon {
namespace {

constexpr int PackageManagerInternal = static_cast<int>(Common::ErrorCode::Internal);
constexpr int TrustedSourcesInternal = static_cast<int>(Core::TrustedSources::ErrorCode::Internal);

int packageManagerCode(const Common::Error &error)
{
    // Categories are compared by identity; an error of the trusted sources category, whatever its
    // number, comes out as PackageManagerInternal here.
    const std::error_code &code = error.code();
    return code.category() == Common::ErrorCodeCategroty() ? code.value() : PackageManagerInternal;
}

int trustedSourcesCode(const Common::Error &error)
{
    const std::error_code &code = error.code();
    return code.category() == Core::TrustedSources::ErrorCodeCategory() ? code.value() : TrustedSourcesInternal;
}

} // namespace

sdbus::Error toSdbusError(const Common::Error &error)
{
    return sdbus::Error(Common::ErrorCodeHelper(packageManagerCode(error)).errorCodeAsDBusErrorString(),
                        error.code().message());
}

sdbus::Error toBookmarksSdbusError(const Common::Error &error)
{
    // The prefix is joined by hand to the bare reason, because errorCodeAsDBusErrorString would
    // put the name in another family.
    return sdbus::Error("ru.zyl.PKM.Bookmarks.Error." +
                            Common::ErrorCodeHelper(packageManagerCode(error)).errorCodeAsString(),
                        error.what());
}

sdbus::Error toTrustedSourcesSdbusError(const Common::Error &error)
{
    return sdbus::Error(Core::TrustedSources::ErrorCodeHelper(trustedSourcesCode(error)).errorCodeAsDBusErrorString(),
                        error.code().message());
}

} // namespace Daemon
