#pragma once

#include "PackageSignatures/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace PackageSignatures {

/// The SHA-256 of a package file's signed part, taken from the file's bytes while a caller
/// streams them past anyway (copying the file, say), so that verifying needs no second read.
class SignedPartDigest {
public:
    struct Value {
        std::uint64_t offset; ///< where the signed part starts, as the lead and signature header give it
        Bytes digest;
    };

    SignedPartDigest();
    ~SignedPartDigest();
    SignedPartDigest(const SignedPartDigest &) = delete;
    SignedPartDigest &operator=(const SignedPartDigest &) = delete;

    /// The file's next bytes, from its first byte on, in order.
    void update(const std::uint8_t *data, std::size_t size);
    /// The digest of the bytes from the signed part's start to the last one given; nothing when
    /// they ended before the signed part began. Ends the digest: nothing may follow.
    std::optional<Value> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace PackageSignatures
