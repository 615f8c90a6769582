#include "CertFuzzSupport.h"

#include "Certificate.h"
#include "CertificateInfoModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtCrypto>
#include <cstdlib>
#include <openssl/provider.h>

namespace CertFuzz {

namespace {

struct Process {
    int argc = 1;
    char name[16] = "cert-fuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/cert-fuzz-XXXXXX")};
    // Before QCA starts: the stand-in providers, and no provider settings saved by a user of this
    // machine; the plug-in's warnings about refused files would drown the fuzzer's own output.
    bool environment = [this] {
        qputenv("QCA_PLUGIN_PATH", CERT_FUZZ_QCA_PLUGIN_PATH);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return folder.isValid();
    }();
    // QCA's OpenSSL plug-in loads OpenSSL's legacy provider on first use without keeping it: held
    // here, what OpenSSL builds for it stays reachable and is no leak of the input that came first.
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    QCA::Initializer initializer;
};

Process &process()
{
    static Process started;
    if (!started.environment)
        std::abort();
    return started;
}

} // namespace

QString workFolder()
{
    return process().folder.path();
}

QString writeFile(const QByteArray &bytes, const char *name)
{
    const QString path = workFolder() + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    return path;
}

QString writePem(const QByteArray &der, const char *label)
{
    const QByteArray body = der.toBase64();
    QByteArray pem = "-----BEGIN " + QByteArray(label) + "-----\n";
    for (int at = 0; at < body.size(); at += 64)
        pem += body.mid(at, 64) + '\n';
    pem += "-----END " + QByteArray(label) + "-----\n";
    return writeFile(pem, "input.pem");
}

void readEveryField(Certificate &certificate)
{
    CertificateInfoModel details;
    details.setCertificate(&certificate);
    for (int row = 0; row < details.rowCount(); ++row) {
        for (int role : details.roleNames().keys())
            details.data(details.index(row), role);
    }
    certificate.commonName();
    certificate.isRoot();
    certificate.fileName();
    certificate.privateKeyLocation();
    certificate.exportToFile(workFolder());
}

} // namespace CertFuzz
