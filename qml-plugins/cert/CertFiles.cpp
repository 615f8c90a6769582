#include "CertFiles.h"

#include "OpensslCheck.h"
#include "common/BoundedFile.h"

#include <QFile>

namespace CertFiles {

std::optional<QByteArray> read(const QString &path)
{
    const std::optional<std::string> content =
        Common::readRegularFile(QFile::encodeName(path).toStdString(), MaxBytes, Common::Links::Follow);
    if (!content)
        return std::nullopt;
    return QByteArray(content->data(), int(content->size()));
}

QCA::KeyBundle keyBundle(const QString &path, const QByteArray &passphrase, const QString &provider,
                         QCA::ConvertResult *result, QString *refusal)
{
    const std::optional<QByteArray> data = read(path);
    if (!data) {
        *result = QCA::ErrorFile;
        *refusal = QStringLiteral("no regular file of at most %1 bytes that can be read").arg(MaxBytes);
        return {};
    }
    // QCA is given only the parts that OpenSSL decoded and checked, never the PKCS#12 data itself:
    // its OpenSSL plug-in would read the certificates in it unchecked (and crash on a damaged one)
    // and pay the passphrase's iteration count once more.
    const OpensslCheck::KeyBundle decoded = OpensslCheck::keyBundle(*data, passphrase);
    *result = decoded.status == OpensslCheck::KeyBundle::WrongPassphrase ? QCA::ErrorPassphrase : QCA::ErrorDecode;
    *refusal = decoded.refusal;
    if (decoded.status != OpensslCheck::KeyBundle::Decoded)
        return {};
    QCA::CertificateChain chain;
    for (const QByteArray &der : decoded.certificates) {
        const QCA::Certificate certificate = QCA::Certificate::fromDER(der, nullptr, QString());
        if (certificate.isNull()) {
            *refusal = QStringLiteral("a certificate that QCA cannot read");
            return {};
        }
        chain.append(certificate);
    }
    // The key is not encrypted, but without a passphrase QCA would take a key it cannot hold for an
    // encrypted one and wait on the UI thread for the user to give one; any passphrase stops that.
    const QCA::PrivateKey key =
        QCA::PrivateKey::fromDER(decoded.privateKey, QCA::SecureArray("unencrypted"), nullptr, provider);
    if (key.isNull()) {
        *refusal = QStringLiteral("a key that QCA cannot hold");
        return {};
    }
    QCA::KeyBundle bundle;
    bundle.setCertificateChainAndKey(chain, key);
    bundle.setName(decoded.name);
    *result = QCA::ConvertGood;
    return bundle;
}

} // namespace CertFiles
