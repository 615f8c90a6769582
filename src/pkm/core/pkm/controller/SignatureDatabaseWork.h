#pragma once

#include "common/Error.h"
#include "package/RpmSignatures.h"

#include <PackageSignatures/Database.h>
#include <PackageSignatures/Error.h>

namespace Core::PKM {

/// Runs work on the package-signature database, which is open for exactly that long. The
/// library's own exceptions become Common::Error Internal with their text, so that the operation
/// fails, is rolled back and answered like any other failure.
template <typename Work>
auto withSignatureDatabase(Work &&work)
{
    try {
        PackageSignatures::Database database = openSignatureDatabase();
        return work(database);
    } catch (const PackageSignatures::Error &error) {
        throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal), error.what());
    }
}

} // namespace Core::PKM
