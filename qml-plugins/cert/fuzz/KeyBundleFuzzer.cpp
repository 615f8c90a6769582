// A key bundle file as a user imports it: arbitrary bytes read as PKCS#12 with the passphrase
// "secret" and with none (the seeds without integrity check and encryption have none), its key
// through the provider the key store model names, and the certificate it brings shown field by
// field. A bundle is either refused with a reason or holds a chain and a key.
#include "CertFuzzSupport.h"

#include "CertFiles.h"
#include "Certificate.h"
#include "KeyStoreModel.h"

#include <cstdint>
#include <cstdlib>

namespace {

void readKeyBundle(const QString &path, const QByteArray &passphrase)
{
    QCA::ConvertResult result = QCA::ConvertGood;
    QString refusal;
    const QCA::KeyBundle bundle =
        CertFiles::keyBundle(path, passphrase, QString::fromLatin1(KeyStoreModel::OpenSslProvider), &result, &refusal);
    if (bundle.isNull()) {
        if (result == QCA::ConvertGood || refusal.isEmpty())
            std::abort();
        return;
    }
    const QCA::CertificateChain chain = bundle.certificateChain();
    if (result != QCA::ConvertGood || chain.isEmpty() || bundle.privateKey().isNull())
        std::abort();
    Certificate certificate(chain.primary(), bundle);
    CertFuzz::readEveryField(certificate);
    bundle.privateKey().toPublicKey();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = CertFuzz::writeFile(QByteArray(reinterpret_cast<const char *>(data), int(size)), "input.p12");
    readKeyBundle(path, QByteArrayLiteral("secret"));
    readKeyBundle(path, QByteArray());
    return 0;
}
