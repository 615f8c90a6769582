// A file in the user's request folder: arbitrary DER in a PEM file, loaded as the request list loads
// it and shown field by field; its key is compared with itself as an imported key bundle's would be.
#include "CertFuzzSupport.h"

#include "CertificateRequest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path =
        CertFuzz::writePem(QByteArray(reinterpret_cast<const char *>(data), int(size)), "CERTIFICATE REQUEST");
    CertificateRequest request(path, nullptr);
    const QCA::CertificateRequest held = request.qcaRequest();
    if (!held.isNull()) {
        const QCA::PublicKey key = held.subjectPublicKey();
        // The loader keeps only RSA, DSA and DH keys, which always equal themselves.
        if (!CertificateRequest::samePublicKey(key, key))
            std::abort();
        held.toPEM();
    }
    CertFuzz::readEveryField(request);
    return 0;
}
