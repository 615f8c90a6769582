#pragma once

#include <QByteArray>

/// What OpenSSL must decode before QCA reads a certificate, a certificate request or a key bundle
/// from a file. QCA's OpenSSL plug-in dereferences whatever OpenSSL could not decode (a damaged
/// extension, a request key of an unknown algorithm), so a damaged file would end the process; these
/// checks let the loaders refuse it instead.
namespace OpensslCheck {

/// The DER form of the first certificate of PEM text; empty when there is none or when one of its
/// extensions that OpenSSL knows cannot be decoded.
QByteArray certificateDer(const QByteArray &pem);

/// The DER form of the first certificate request of PEM text; empty when there is none, when its
/// public key is not an RSA, DSA or DH key (the kinds QCA holds) or when one of its extensions that
/// OpenSSL knows cannot be decoded.
QByteArray requestDer(const QByteArray &pem);

/// False when PKCS#12 data opens with the passphrase and one of its certificates would be refused
/// as above; data that does not open is left for QCA to report.
bool keyBundleCertificatesDecode(const QByteArray &pkcs12, const QByteArray &passphrase);

} // namespace OpensslCheck
