#pragma once

#include <stdexcept>
#include <string>

namespace PackageSignatures {

/// The library's exception: a certificate, key, signature or database that cannot be read or written.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message);
};

} // namespace PackageSignatures
