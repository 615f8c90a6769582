#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtCrypto>
#include <cstdint>

/// What OpenSSL must decode before QCA reads a certificate, a certificate request or a key bundle
/// from a file. QCA's OpenSSL plug-in dereferences whatever OpenSSL could not decode (a damaged
/// extension, a request key of an unknown algorithm), so a damaged file would end the process; these
/// checks let the loaders refuse it instead. They run in a library context of the plug-in's own,
/// since QCA's plug-in loads and unloads OpenSSL's providers in the process-wide one while it starts,
/// on another thread: a check made meanwhile would find no algorithm at all.
namespace OpensslCheck {

/// The DER form of the first certificate of PEM text; empty when there is none or when one of its
/// extensions that OpenSSL knows cannot be decoded.
QByteArray certificateDer(const QByteArray &pem);

/// The DER form of the first certificate request of PEM text; empty when there is none, when its
/// public key is not an RSA, DSA or DH key (the kinds QCA holds) or fails OpenSSL's check of public
/// keys, or when one of its extensions that OpenSSL knows cannot be decoded.
QByteArray requestDer(const QByteArray &pem);

/// The most iterations that the key derivations of one PKCS#12 bundle may take together: those of
/// its integrity check, of each encrypted safe and of its key. A bundle that asks for more is refused
/// before any of them runs: they run on the UI thread, and nothing else bounds them (2^31-1 would
/// take minutes). 600,000 take a quarter of a second here and about a second on a device; openssl exports
/// 3 x 2,048.
constexpr std::uint64_t MaxBundleIterations = 600000;

/// A PKCS#12 bundle as OpenSSL decoded it, in the forms QCA reads.
struct KeyBundle {
    enum Status {
        Decoded,
        /// The integrity check failed with the passphrase.
        WrongPassphrase,
        /// No PKCS#12 data, damaged, asking for more key derivation than MaxBundleIterations,
        /// without a private key and a certificate of that key, with a key that OpenSSL's checks
        /// refuse, or with a certificate that certificateDer would refuse.
        Refused
    };
    Status status = Refused;
    /// Why it was not decoded, for the log.
    QString refusal;
    /// The DER form of the key's certificate, then of the bundle's other certificates in its order.
    QList<QByteArray> certificates;
    /// The private key as unencrypted PKCS#8 DER.
    QCA::SecureArray privateKey;
    /// The friendly name of the key's certificate.
    QString name;
};

/// Decodes PKCS#12 data with the passphrase: the one time its iteration counts are paid. The key is
/// checked as OpenSSL checks keys, its RSA primes excepted (see the source).
KeyBundle keyBundle(const QByteArray &pkcs12, const QByteArray &passphrase);

} // namespace OpensslCheck
