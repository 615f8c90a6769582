#include "CertTestSupport.h"
#include "KeyStoreModel.h"

#include "support/qt/SpinUntil.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>

using namespace CertTests;

namespace {

std::unique_ptr<QQmlEngine> engine()
{
    auto made = std::make_unique<QQmlEngine>();
    // The import of ru.zyl.qca in create is looked up in this folder too.
    made->addImportPath(QStringLiteral(CERT_TEST_QML_DIR));
    return made;
}

struct Created {
    std::unique_ptr<QObject> object;
    QString errors;
};

Created create(QQmlEngine &engine, const QString &body)
{
    QQmlComponent component(&engine);
    component.setData(("import QtQml 2.2\nimport ru.zyl.qca 1.0\n" + body).toUtf8(), QUrl());
    // The object is made before the errors are read, since creation can add errors to those of
    // compiling.
    Created made{std::unique_ptr<QObject>(component.create()), QString()};
    // Only the descriptions are joined, without file or position, so that a test can compare the
    // whole text.
    for (const QQmlError &error : component.errors())
        made.errors += error.description();
    return made;
}

TEST(CertQmlPluginTest, RegistersTheTypesOfTheModule)
{
    if (withoutProviders())
        GTEST_SKIP() << "runs only with the stand-in providers";
    const auto first = engine();
    for (const char *type : {"SignVerify", "LoaderFile", "KeyStoreEntry", "CertificateModel", "CertificateInfoModel",
                             "CertificateRequest", "CertificateRequestModel"}) {
        const Created made = create(*first, QString("%1 {}").arg(type));
        EXPECT_TRUE(made.object) << type << ": " << made.errors.toStdString();
    }
    // QML knows these types but must refuse to create them. The message is compared whole, so it
    // has to be the only error: for SecureMessage exactly "Not create SecureMessage".
    for (const char *type : {"Certificate", "SecureMessage", "SecureMessageKey", "SecureMessageSignature"}) {
        const Created made = create(*first, QString("%1 {}").arg(type));
        EXPECT_FALSE(made.object) << type;
        EXPECT_EQ(made.errors, QString("Not create %1").arg(type));
    }
}

TEST(CertQmlPluginTest, GivesEveryEngineItsOwnKeyStoreModel)
{
    if (withoutProviders())
        GTEST_SKIP() << "runs only with the stand-in providers";
    // KeyStoreModel is named without braces, as a singleton: the first property holds the engine's
    // instance, the second an enum value read through the same name.
    const QString body = "QtObject { property QtObject stores: KeyStoreModel; "
                         "property int request: KeyStoreModel.Request }";
    auto first = engine();
    auto second = engine();
    // Declared after the engines, so both objects are destroyed before the engine that made them.
    const Created a = create(*first, body);
    const Created b = create(*second, body);
    ASSERT_TRUE(a.object && b.object) << a.errors.toStdString() << b.errors.toStdString();
    QObject *storesA = a.object->property("stores").value<QObject *>();
    QObject *storesB = b.object->property("stores").value<QObject *>();
    ASSERT_TRUE(storesA && storesB);
    EXPECT_NE(storesA, storesB);
    // As a child of its engine, the model is deleted together with it.
    EXPECT_EQ(storesA->parent(), first.get());
    EXPECT_EQ(a.object->property("request").toInt(), 5);
}

// A page that takes a signer from the key store model outside a delegate calls its invokable `data`;
// the objects it gets belong to the model and must survive the script dropping them.
TEST(CertQmlPluginTest, KeyStoreRowsReadByScriptSurviveGarbageCollection)
{
    if (withoutProviders())
        GTEST_SKIP() << "runs only with the stand-in providers";
    auto qml = engine();
    // The script copies the text first and drops its reference before gc(), so that the collector
    // may take the item's wrapper. Role 258 reads name, the other role commonName.
    const Created made = create(*qml, "QtObject {\n"
                                      "    property QtObject stores: KeyStoreModel\n"
                                      "    function readAndDrop(role) {\n"
                                      "        var item = KeyStoreModel.data(KeyStoreModel.index(0, 0), role)\n"
                                      "        var text = role === 258 ? item.name : item.commonName\n"
                                      "        item = null\n"
                                      "        gc()\n"
                                      "        return text\n"
                                      "    }\n"
                                      "}");
    ASSERT_TRUE(made.object) << made.errors.toStdString();
    // The plug-in carries its own copy of the model's class: reach it as Qt's model.
    auto *stores = qobject_cast<QAbstractItemModel *>(made.object->property("stores").value<QObject *>());
    ASSERT_TRUE(stores);
    // The rows may come only after the model is made, and index(0, 0) below needs one.
    ASSERT_TRUE(spinUntil([stores] { return stores->rowCount() > 0; }, StoreLoadTimeoutMs));
    const QModelIndex first = stores->index(0, 0);
    // A QPointer turns null when its object is deleted, which is what the last two checks look at.
    const QPointer<QObject> entry = stores->data(first, KeyStoreModel::KeyStoreEntryRole).value<QObject *>();
    const QPointer<QObject> certificate = stores->data(first, KeyStoreModel::CertificateRole).value<QObject *>();
    ASSERT_TRUE(entry && certificate);

    for (int role : {KeyStoreModel::KeyStoreEntryRole, KeyStoreModel::CertificateRole}) {
        QVariant text;
        ASSERT_TRUE(QMetaObject::invokeMethod(made.object.get(), "readAndDrop", Q_RETURN_ARG(QVariant, text),
                                              Q_ARG(QVariant, role)));
        EXPECT_FALSE(text.toString().isEmpty()) << role;
    }
    qml->collectGarbage();
    // The collector removes an object through deleteLater: without delivering these events, one
    // that was wrongly collected would still look alive below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(entry) << "the script's garbage collection deleted the model's entry";
    EXPECT_TRUE(certificate) << "the script's garbage collection deleted the entry's certificate";
}

TEST(CertQmlPluginTest, EnglishCatalogueHoldsTheTexts)
{
    // This test needs neither engine nor providers, only the catalogue file, so it has no skip.
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral(CERT_TEST_CATALOGUE)));
    // Texts are looked up by id, without a context. A missing id gives an empty string and fails
    // the comparison; here arg puts 2048 into the text's placeholder.
    EXPECT_EQ(catalogue.translate(nullptr, "qca-la-rsa").arg(2048), "RSA 2048");
    EXPECT_EQ(catalogue.translate(nullptr, "qca-me-softhsm"), "Software token");
}

} // namespace
