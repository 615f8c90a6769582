/*
 * Hashes the signed part of an RPM file while its bytes arrive in pieces of any size. update()
 * must get the file from its first byte and in order; it gathers the locator, derives the offset
 * from it and hashes what lies beyond.
 */
#include "PackageSignatures/SignedPartDigest.h"

#include "OpenSsl.h"
#include "RpmFile.h"

#include <algorithm>

namespace PackageSignatures {

struct SignedPartDigest::State {
    OpenSsl::Sha256 sha256;
    Bytes locator;             ///< the file's first bytes, until the signed part's offset is known
    std::uint64_t offset = 0;  ///< 0 until the locator is complete
    std::uint64_t position = 0;
};

SignedPartDigest::SignedPartDigest()
    : m_state(std::make_unique<State>())
{
}

SignedPartDigest::~SignedPartDigest() = default;

void SignedPartDigest::update(const std::uint8_t *data, std::size_t size)
{
    State &state = *m_state;
    if (state.offset == 0) {
        // Takes no more than the locator still lacks, so it may fill up over several calls.
        const std::size_t wanted = std::min(size, RpmFile::signedPartLocatorSize - state.locator.size());
        state.locator.insert(state.locator.end(), data, data + wanted);
        if (state.locator.size() == RpmFile::signedPartLocatorSize)
            state.offset = RpmFile::signedPartOffset(state.locator.data());
    }
    const std::uint64_t end = state.position + size;
    if (state.offset != 0 && end > state.offset) {
        // With the offset at 248, a 100-byte piece starting at 200 has 48 bytes skipped and 52
        // hashed.
        const std::uint64_t skipped = state.offset > state.position ? state.offset - state.position : 0;
        state.sha256.update(data + skipped, static_cast<std::size_t>(size - skipped));
    }
    state.position = end;
}

std::optional<SignedPartDigest::Value> SignedPartDigest::finish()
{
    State &state = *m_state;
    // Input that ended before the signed part has no digest.
    if (state.offset == 0 || state.position < state.offset)
        return std::nullopt;
    return Value{state.offset, state.sha256.finish()};
}

} // namespace PackageSignatures
