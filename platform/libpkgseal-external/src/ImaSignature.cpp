/*
 * Signs a file digest and puts the signature behind a nine-byte header, giving the value the
 * kernel expects. Input that doesn't fit the header's fixed fields throws Error before a value is
 * assembled.
 */
#include "ImaSignature.h"

#include "Hex.h"
#include "PackageSignatures/Error.h"

#include <map>

namespace PackageSignatures {

namespace {

constexpr std::uint8_t digitalSignatureType = 0x03;
constexpr std::uint8_t formatVersion = 2;

/// The kernel's numbering of hash algorithms.
std::uint8_t kernelHashAlgorithm(const std::string &digestName)
{
    // Names must match exactly: "SHA256" gives 4, while "sha256" throws.
    static const std::map<std::string, std::uint8_t> algorithms{
        {"MD5", 1}, {"SHA1", 2}, {"SHA256", 4}, {"SHA384", 5}, {"SHA512", 6}, {"SHA224", 7},
    };
    const auto found = algorithms.find(digestName);
    if (found == algorithms.end())
        throw Error("No IMA hash algorithm for " + digestName);
    return found->second;
}

} // namespace

Bytes imaSignature(const SigningKey &key, const Bytes &fileDigest, const std::string &digestName)
{
    const Bytes keyId = Hex::decode(key.certificate().keyId());
    // Keeps keyId.end() - 4 below within the id.
    if (keyId.size() < 4)
        throw Error("The signing key's id is too short for an IMA signature");
    const Bytes signature = key.signDigest(fileDigest, digestName);
    // The length field has two bytes, so 65535 is the largest size it can hold.
    if (signature.size() > 0xffff)
        throw Error("The IMA signature is too long");

    Bytes value{digitalSignatureType, formatVersion, kernelHashAlgorithm(digestName)};
    value.insert(value.end(), keyId.end() - 4, keyId.end());
    // The length is big-endian: a 256-byte signature is written as 0x01, 0x00.
    value.push_back(static_cast<std::uint8_t>(signature.size() >> 8));
    value.push_back(static_cast<std::uint8_t>(signature.size() & 0xff));
    value.insert(value.end(), signature.begin(), signature.end());
    return value;
}

} // namespace PackageSignatures
