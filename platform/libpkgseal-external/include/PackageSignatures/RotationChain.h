#pragma once

#include "PackageSignatures/Bytes.h"
#include "PackageSignatures/Certificate.h"

#include <string>
#include <vector>

namespace PackageSignatures {

/// The keys a developer signed with before the current one, each endorsing its successor.
class RotationChain {
public:
    /// One earlier key: its certificate and its signature (SHA-256) over the DER of the next
    /// certificate of the chain, the current signer's certificate for the last link.
    struct Link {
        Certificate certificate;
        Bytes signature;
    };

    RotationChain() = default;
    /// Links from the oldest key to the most recent earlier one.
    explicit RotationChain(std::vector<Link> links);

    /// Key ids of the links, oldest first.
    std::vector<std::string> previousKeyids() const;
    const std::vector<Link> &links() const { return m_links; }
    bool empty() const { return m_links.empty(); }

    /// True when every link's key signed the next certificate, every link's key id is the SHA-1 of
    /// its public key (so that no certificate can claim another key's id), and no key id repeats or
    /// equals the current one. An empty chain holds.
    bool verify(const Certificate &current) const;

private:
    std::vector<Link> m_links;
};

} // namespace PackageSignatures
