// "qca-talvor-openssl": stands in for the platform's OpenSSL provider where the plug-in names it.
// Key bundles (PKCS#12) are read by QCA's own OpenSSL plug-in, qca-ossl, on its behalf; a file
// whose integrity check fails with the passphrase is reported as a passphrase error (qca-ossl reports
// a decoding error), and a bundle without a certificate as a decoding error. Certificate requests
// and private keys are read by qca-ossl as well.
#include <QtCrypto>
#include <QtPlugin>
#include <memory>
#include <openssl/pkcs12.h>
#include <qcaprovider.h>

namespace {

const QString ProviderName = QStringLiteral("qca-talvor-openssl");

QCA::Provider *openssl()
{
    return QCA::findProvider(QStringLiteral("qca-ossl"));
}

// What to answer before qca-ossl reads the file: a passphrase error when the file's integrity check
// fails with it, a decoding error for a bundle without a certificate (which qca-ossl crashes on);
// ConvertGood leaves the file to qca-ossl.
QCA::ConvertResult precheck(const QByteArray &in, const QCA::SecureArray &passphrase)
{
    auto data = reinterpret_cast<const unsigned char *>(in.constData());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &data, in.size()), &PKCS12_free);
    if (!p12)
        return QCA::ConvertGood;
    const QByteArray secret = passphrase.toByteArray();
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), secret.constData(), secret.size()) != 1)
        return QCA::ErrorPassphrase;
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *chain = nullptr;
    if (PKCS12_parse(p12.get(), secret.constData(), &key, &certificate, &chain) != 1)
        return QCA::ConvertGood;
    const bool withCertificate = certificate != nullptr;
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    return withCertificate ? QCA::ConvertGood : QCA::ErrorDecode;
}

class Pkcs12Context : public QCA::PKCS12Context {
    Q_OBJECT
public:
    Pkcs12Context(QCA::Provider *provider, QCA::PKCS12Context *inner)
        : QCA::PKCS12Context(provider)
        , m_inner(inner)
    {
    }

    QCA::Provider::Context *clone() const override
    {
        return new Pkcs12Context(provider(), static_cast<QCA::PKCS12Context *>(m_inner->clone()));
    }

    QByteArray toPKCS12(const QString &name, const QList<const QCA::CertContext *> &chain, const QCA::PKeyContext &priv,
                        const QCA::SecureArray &passphrase) const override
    {
        return m_inner->toPKCS12(name, chain, priv, passphrase);
    }

    QCA::ConvertResult fromPKCS12(const QByteArray &in, const QCA::SecureArray &passphrase, QString *name,
                                  QList<QCA::CertContext *> *chain, QCA::PKeyContext **priv) const override
    {
        const QCA::ConvertResult early = precheck(in, passphrase);
        return early != QCA::ConvertGood ? early : m_inner->fromPKCS12(in, passphrase, name, chain, priv);
    }

private:
    std::unique_ptr<QCA::PKCS12Context> m_inner;
};

class Provider : public QCA::Provider {
public:
    int qcaVersion() const override { return QCA_VERSION; }
    QString name() const override { return ProviderName; }
    QStringList features() const override
    {
        return {QStringLiteral("pkcs12"), QStringLiteral("csr"), QStringLiteral("pkey")};
    }

    Context *createContext(const QString &type) override
    {
        if (type == QLatin1String("csr") || type == QLatin1String("pkey"))
            return openssl() ? openssl()->createContext(type) : nullptr;
        QCA::Provider *inner = type == QLatin1String("pkcs12") ? openssl() : nullptr;
        Context *context = inner ? inner->createContext(type) : nullptr;
        return context ? new Pkcs12Context(this, static_cast<QCA::PKCS12Context *>(context)) : nullptr;
    }
};

} // namespace

class TalvorOpenSslPlugin : public QObject, public QCAPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.affinix.qca.Plugin/1.0")
    Q_INTERFACES(QCAPlugin)
public:
    QCA::Provider *createProvider() override { return new Provider; }
};

#include "OpenSslProvider.moc"
