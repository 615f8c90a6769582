// A certificate file as a user imports it: arbitrary DER in a PEM file, loaded by the plug-in and
// shown field by field. A file the loader refuses must leave the object null.
#include "CertFuzzSupport.h"

#include "Certificate.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = CertFuzz::writePem(QByteArray(reinterpret_cast<const char *>(data), int(size)), "CERTIFICATE");
    Certificate certificate;
    const bool loaded = certificate.loadFromPemFile(path);
    if (loaded == certificate.isNull())
        std::abort();
    CertFuzz::readEveryField(certificate);
    return 0;
}
