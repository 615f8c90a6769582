#pragma once

#include <QByteArray>
#include <QString>
#include <QtCrypto>
#include <optional>

/// The files a user picks for the plug-in: certificates, certificate requests and key bundles.
namespace CertFiles {

/// More than any certificate, request or key bundle with its chain takes.
constexpr std::size_t MaxBytes = 4 * 1024 * 1024;

/// The content of the regular file at `path`, read without waiting on it and only up to MaxBytes;
/// none when it is missing, no regular file (a FIFO, a device) or larger. These reads run on the UI
/// thread.
std::optional<QByteArray> read(const QString &path);

/// The PKCS#12 key bundle of the file at `path`, decoded once by OpenSSL and handed to QCA piece by
/// piece, its key through `provider`; null with `result` set (ErrorFile, ErrorPassphrase or
/// ErrorDecode) and `refusal` saying why when it cannot be read.
QCA::KeyBundle keyBundle(const QString &path, const QByteArray &passphrase, const QString &provider,
                         QCA::ConvertResult *result, QString *refusal);

} // namespace CertFiles
