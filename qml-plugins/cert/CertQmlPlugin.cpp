/*
 * Makes the module's C++ classes usable from QML and sets up its translations. When the plug-in is
 * imported, registerTypes() fills the process-wide QML and metatype registries, and
 * initializeEngine() then runs with the engine that did the import. The two are separate because
 * registering a type needs no engine, while the catalogues are installed for a given one.
 */
#include "CertQmlPlugin.h"

#include "AppTranslator.h"
#include "Certificate.h"
#include "CertificateInfoModel.h"
#include "CertificateModel.h"
#include "CertificateRequest.h"
#include "CertificateRequestModel.h"
#include "KeyStoreEntry.h"
#include "KeyStoreItem.h"
#include "KeyStoreModel.h"
#include "LoaderFile.h"
#include "SecureMessage.h"
#include "SecureMessageKey.h"
#include "SecureMessageSignature.h"
#include "SignVerify.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <qqml.h>

// Has to stand at global scope and ahead of registerTypes(), whose qRegisterMetaType call for this
// pointer type uses the declaration.
Q_DECLARE_METATYPE(KeyStoreItem *)

void CertQmlPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<SignVerify>(uri, 1, 0, "SignVerify");
    qmlRegisterType<LoaderFile>(uri, 1, 0, "LoaderFile");
    qmlRegisterType<KeyStoreEntry>(uri, 1, 0, "KeyStoreEntry");
    qmlRegisterType<CertificateModel>(uri, 1, 0, "CertificateModel");
    qmlRegisterType<CertificateInfoModel>(uri, 1, 0, "CertificateInfoModel");
    qmlRegisterType<CertificateRequest>(uri, 1, 0, "CertificateRequest");
    qmlRegisterType<CertificateRequestModel>(uri, 1, 0, "CertificateRequestModel");
    // QML may name these types, for their enums and for properties that hold them, but creating
    // one there fails with the given message; the objects have to come from C++.
    qmlRegisterUncreatableType<Certificate>(uri, 1, 0, "Certificate", QStringLiteral("Not create Certificate"));
    qmlRegisterUncreatableType<SecureMessage>(uri, 1, 0, "SecureMessage", QStringLiteral("Not create SecureMessage"));
    qmlRegisterUncreatableType<SecureMessageKey>(uri, 1, 0, "SecureMessageKey",
                                                 QStringLiteral("Not create SecureMessageKey"));
    qmlRegisterUncreatableType<SecureMessageSignature>(uri, 1, 0, "SecureMessageSignature",
                                                       QStringLiteral("Not create SecureMessageSignature"));
    // One key store model per engine, made on first use and destroyed with the engine.
    qmlRegisterSingletonType<KeyStoreModel>(
        uri, 1, 0, "KeyStoreModel",
        [](QQmlEngine *engine, QJSEngine *) -> QObject * { return new KeyStoreModel(engine); });

    qRegisterMetaType<LoaderFile *>("LoaderFile*");
    qRegisterMetaType<KeyStoreEntry *>("KeyStoreEntry*");
    qRegisterMetaType<Certificate *>("Certificate*");
    // Makes the name with an underscore resolve to the scoped QCA type, so a lookup by string can
    // use that spelling.
    qRegisterMetaType<QCA::KeyStoreEntry *>("QCA_KeyStoreEntry*");
    qRegisterMetaType<KeyStoreItem *>("KeyStoreItem*");
    qRegisterMetaType<SecureMessageKey *>("SecureMessageKey*");
    qRegisterMetaType<SecureMessageSignature *>("SecureMessageSignature*");
    qRegisterMetaType<CertificateList>("CertificateList*");
    qRegisterMetaType<CertificateRequest *>("CertificateRequest*");
    qRegisterMetaType<QFile *>("QFile*");
    qRegisterMetaType<KeyStoreModel *>("KeyStoreModel*");
    qRegisterMetaType<QByteArray>("QByteArray");
}

void CertQmlPlugin::initializeEngine(QQmlEngine *engine, const char *)
{
    AppTranslator::installCatalogues(engine, QStringLiteral("cert-qml-plugin"),
                                     QDir(QStringLiteral("/usr/share/translations")).absolutePath());
}
