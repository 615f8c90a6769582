/*
 * Adds certificates to a kernel keyring and removes them again. The overloads taking a file or DER
 * bytes parse them and pass the certificate on to the one that does the work. Both directions look
 * the keyring up by name and identify the key by the text from `keyDescription`. Keyring and key
 * failures come back as a `Result`, which `errorMessage` turns into text.
 */
#include "foundation/Ima.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <keyutils.h>
#include <memory>
#include <string_view>

namespace Common::Ima {

namespace {

constexpr std::string_view keyType = "asymmetric";

// The keyutils "alloc" calls hand out malloc memory, which must be released with free and not with
// delete.
struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};

key_serial_t findKeyring(const std::string &keyring)
{
    // The final 0 means that the keyring found is not linked into another one. A negative result
    // means it was not found.
    return find_key_by_type_and_desc("keyring", keyring.c_str(), 0);
}

/// Whether the kernel's description record ("type;uid;gid;perm;description") names an
/// asymmetric key with exactly this description.
bool describesKey(const char *record, const std::string &description)
{
    int typeLength = 0;
    // Stays -1 unless the scan gets past the last semicolon. The count of 3 cannot show this,
    // because %n and the skipped type are not counted.
    int descriptionOffset = -1;
    int uid = 0;
    int gid = 0;
    unsigned int permissions = 0;
    if (std::sscanf(record, "%*[^;]%n;%d;%d;%x;%n", &typeLength, &uid, &gid, &permissions, &descriptionOffset) != 3 ||
        descriptionOffset < 0)
        return false;
    // For "asymmetric;0;0;1f030000;Foo: ab" the type length is 10 and the description starts at
    // 24. It is compared to its end, so semicolons inside it do no harm.
    return std::string_view(record, static_cast<std::size_t>(typeLength)) == keyType &&
           std::string_view(record + descriptionOffset) == description;
}

/// The first key of the keyring that is the certificate's, or -1.
key_serial_t findKey(key_serial_t keyring, const std::string &description)
{
    void *contents = nullptr;
    const long size = keyctl_read_alloc(keyring, &contents);
    // Takes ownership before the size is checked, so that the early return frees the buffer too.
    const std::unique_ptr<void, FreeDeleter> owned(contents);
    if (size <= 0)
        return -1;
    const auto *keys = static_cast<const key_serial_t *>(contents);
    // The size is in bytes and each serial number takes 4, so 12 bytes hold three keys.
    for (std::size_t i = 0; i < static_cast<std::size_t>(size) / sizeof(key_serial_t); ++i) {
        char *record = nullptr;
        // A key that cannot be described is passed over, since a later one may still match.
        if (keyctl_describe_alloc(keys[i], &record) < 0)
            continue;
        const std::unique_ptr<char, FreeDeleter> ownedRecord(record);
        if (describesKey(record, description))
            return keys[i];
    }
    return -1;
}

} // namespace

std::string errorMessage(Result result)
{
    switch (result) {
    case NoError:
        return "No error ocurred";
    case KeyringNotFound:
        return "The .ima keyring was not found";
    case InsertFailed:
        return "Could not insert certificate into the .ima keyring";
    case ParseFailed:
        return "Could not parse certificate";
    case NotFound:
        return "Could not find certificate in the .ima keyring";
    case RemoveFailed:
        return "Could not remove certificate from the .ima keyring";
    }
    // Reached only by a value that none of the cases names.
    return "Unknown error ocurred";
}

std::string keyDescription(const PackageSignatures::Certificate &certificate)
{
    // Insertion stores this text and removal searches for it, so after a change of format, keys
    // inserted earlier would no longer be found.
    return certificate.subject() + ": " + certificate.keyId();
}

Result insertCertificate(const std::filesystem::path &path)
{
    return insertCertificate(PackageSignatures::Certificate::readCertificateFromFile(path.string()));
}

Result insertCertificate(const std::uint8_t *der, std::size_t length)
{
    return insertCertificate(PackageSignatures::Certificate::fromDer(der, length));
}

Result insertCertificate(const PackageSignatures::Certificate &certificate, const std::string &keyring)
{
    const PackageSignatures::Bytes der = certificate.toDer();
    // Checked before the keyring is looked up, so a certificate without DER data gives ParseFailed
    // even when the keyring is missing.
    if (der.empty())
        return ParseFailed;
    const key_serial_t ring = findKeyring(keyring);
    if (ring < 0)
        return KeyringNotFound;
    // The type is passed as a C string, which works because the view covers a whole literal with
    // its terminating NUL.
    if (add_key(keyType.data(), keyDescription(certificate).c_str(), der.data(), der.size(), ring) < 0)
        return InsertFailed;
    return NoError;
}

Result removeCertificate(const std::filesystem::path &path)
{
    return removeCertificate(PackageSignatures::Certificate::readCertificateFromFile(path.string()));
}

Result removeCertificate(const std::uint8_t *der, std::size_t length)
{
    return removeCertificate(PackageSignatures::Certificate::fromDer(der, length));
}

Result removeCertificate(const PackageSignatures::Certificate &certificate, const std::string &keyring)
{
    const key_serial_t ring = findKeyring(keyring);
    if (ring < 0)
        return KeyringNotFound;
    const key_serial_t key = findKey(ring, keyDescription(certificate));
    if (key < 0)
        return NotFound;
    // Only the link from this keyring is removed; the kernel keeps the key while something else
    // still refers to it.
    if (keyctl_unlink(key, ring) < 0)
        return RemoveFailed;
    return NoError;
}

} // namespace Common::Ima
