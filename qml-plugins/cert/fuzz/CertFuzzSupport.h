#pragma once

#include <QByteArray>
#include <QString>

class Certificate;

namespace CertFuzz {

/// Starts QCA once for the process, with the tests' stand-in providers, and gives the folder the
/// fuzzer's files go to (inside TMPDIR, removed when the process ends).
QString workFolder();
/// Writes bytes to the file of that name in the work folder and gives its path.
QString writeFile(const QByteArray &bytes, const char *name);
/// Writes DER wrapped in PEM under `label` to a file of the work folder and gives its path.
QString writePem(const QByteArray &der, const char *label);
/// Reads every field of the certificate as the details page and the lists do, and exports it.
void readEveryField(Certificate &certificate);

} // namespace CertFuzz
