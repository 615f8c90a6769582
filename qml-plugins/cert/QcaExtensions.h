#pragma once

#include <QDateTime>
#include <QString>
#include <QtCrypto>

/// What the platform's crypto library offers beyond the published QCA, in one place: the subject
/// information types 15 to 20, the signature algorithms 11 to 15 and the key types that QCA does not
/// know are read from the certificate's DER form with OpenSSL; the key-store-id and entry-name
/// events exist only when the QCA we build against has them.
namespace QcaExtensions {

/// Event types as numbered by the platform's library: QCA's Password (0) and Token (1), then the
/// key-store-id (2) and entry-name (4) requests.
enum EventType { PasswordEvent = 0, TokenEvent = 1, KeyStoreIdEvent = 2, EntryNameEvent = 4 };

/// Subject information types of the platform's library past QCA's XMPP (14), and the OIDs that
/// carry them in a certificate's subject name.
enum InfoType { INN = 15, OGRN = 16, SNILS = 17, INNLE = 18, OGRNIP = 19, IdentificationKind = 20 };
const char *infoTypeOid(int type);

/// The serial number's big-endian bytes without a sign byte (a zero serial is one zero byte).
/// QCA 2.3.5 turns serials of more than 16 bytes into 0, so OpenSSL reads it.
QByteArray serialNumber(const QCA::Certificate &certificate);

/// The subject entry of a known information type (0 to 20), empty when absent; of several entries of
/// one type the last, as QCA gives it. The name attributes are decoded by OpenSSL, since QCA 2.3.5
/// shows UTF-8 text as Latin-1.
QString subjectEntry(const QCA::Certificate &certificate, int type);
/// The issuer's common name, decoded by OpenSSL.
QString issuerCommonName(const QCA::Certificate &certificate);

/// The name of a key-store entry. QCA 2.3.5 names certificate and key-bundle entries after their
/// certificate's attributes, which it reads as Latin-1: a name that its UTF-8 bytes read that way
/// would give is read again as UTF-8; any other name is the provider's as it stands.
QString entryName(const QCA::KeyStoreEntry &entry);

/// The start and end of validity in UTC, invalid when unreadable; QCA 2.3.5 misreads some times.
QDateTime notBefore(const QCA::Certificate &certificate);
QDateTime notAfter(const QCA::Certificate &certificate);

/// QCA's signature algorithm number, or for certificates QCA cannot name: 11 ECDSA with SHA-256,
/// 12 ECDSA with SHA-384, 13 GOST R 34.10-2001 with GOST R 34.11-94, 14 and 15 GOST R 34.10-2012
/// with GOST R 34.11-2012 (256 and 512 bits); 0 when unknown.
int signatureAlgorithm(const QCA::Certificate &certificate);

/// The subject's streetAddress attribute. `found` turns false when the subject has none; the result
/// is empty with `found` true when the certificate cannot be read.
QString streetAddress(const QCA::Certificate &certificate, bool *found);

/// The subject public key's algorithm: "RSA", "DSA", "DH", "Elliptic Curve", else OpenSSL's long
/// name of the key type; empty when the certificate cannot be read.
QString publicKeyAlgorithm(const QCA::Certificate &certificate);

/// Whether the library can send key-store-id and entry-name requests and take their answers.
bool hasKeyStoreEvents();
/// Answers a key-store-id (type 2) or entry-name (type 4) request; false when the library lacks them.
bool submitKeyStoreId(QCA::EventHandler &handler, int id, const QString &keyStoreId);
bool submitKeyStoreEntryName(QCA::EventHandler &handler, int id, const QString &name);

} // namespace QcaExtensions
