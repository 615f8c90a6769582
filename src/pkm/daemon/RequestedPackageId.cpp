/*
 * Accepts an id only when its display form equals the id itself and it passes as a path element;
 * the error quotes the display form, not the raw id.
 */
#include "RequestedPackageId.h"

#include "common/DisplayText.h"
#include "foundation/Error.h"
#include "database/PackageNames.h"

namespace Daemon {

void checkRequestedPackageId(const std::string &id)
{
    const std::string shown = Common::displayText(id);
    if (shown == id && Core::PKM::isSafePathElement(id))
        return;
    throw Common::Error(Common::make_error_code(Common::ErrorCode::PackageNotExist), "Bad package id: '" + shown + "'");
}

} // namespace Daemon
