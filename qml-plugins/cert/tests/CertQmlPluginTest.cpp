#include "CertTestSupport.h"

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
    Created made{std::unique_ptr<QObject>(component.create()), QString()};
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
    const QString body = "QtObject { property QtObject stores: KeyStoreModel; "
                         "property int request: KeyStoreModel.Request }";
    auto first = engine();
    auto second = engine();
    const Created a = create(*first, body);
    const Created b = create(*second, body);
    ASSERT_TRUE(a.object && b.object) << a.errors.toStdString() << b.errors.toStdString();
    QObject *storesA = a.object->property("stores").value<QObject *>();
    QObject *storesB = b.object->property("stores").value<QObject *>();
    ASSERT_TRUE(storesA && storesB);
    EXPECT_NE(storesA, storesB);
    EXPECT_EQ(storesA->parent(), first.get());
    EXPECT_EQ(a.object->property("request").toInt(), 5);
}

TEST(CertQmlPluginTest, EnglishCatalogueHoldsTheTexts)
{
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral(CERT_TEST_CATALOGUE)));
    EXPECT_EQ(catalogue.translate(nullptr, "qca-la-rsa").arg(2048), "RSA 2048");
    EXPECT_EQ(catalogue.translate(nullptr, "qca-me-softhsm"), "Software token");
}

} // namespace
