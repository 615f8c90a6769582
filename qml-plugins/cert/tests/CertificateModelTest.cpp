/*
 * Checks the filtering and sorting that the proxy model puts on top of the key store list. The
 * search tests use a small hand-made source, so names and order are known exactly. The category
 * test uses a real key store model and imports three entries, waiting for each asynchronous step
 * before it counts rows. It empties the user token before and after, because entries there outlive
 * a single test.
 */
#include "CertificateModel.h"
#include "CertTestSupport.h"
#include "KeyStoreModel.h"

#include "support/qt/SpinUntil.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <gtest/gtest.h>

using namespace CertTests;

namespace {

// System rows by name, as the key store model gives them.
class CertificateModelSearch : public testing::Test {
protected:
    void SetUp() override
    {
        // Search roles are given by name, so the source has to publish the names under which its
        // roles are found.
        source.setItemRoleNames({{KeyStoreModel::NameRole, "name"}, {KeyStoreModel::TypeRole, "type"}});
        // The names differ in case, hold characters special to wildcards and regular expressions,
        // and include an empty one.
        for (const char *name : {"Ivan", "IVAN Petrov", "Ivo", "a*b", "a.b", "axb", "", "Zed"}) {
            auto item = new QStandardItem;
            item->setData(QString::fromUtf8(name), KeyStoreModel::NameRole);
            item->setData(int(KeyStoreModel::System), KeyStoreModel::TypeRole);
            source.appendRow(item);
        }
        model.setSourceModel(&source);
        // The second role does not exist in the source; the search has to work with the first
        // alone.
        model.setSearchRoles({"name", "noSuchRole"});
    }

    QStringList names() const
    {
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown.append(model.data(model.index(row, 0), KeyStoreModel::NameRole).toString());
        return shown;
    }

    // Declared before the proxy, so it is destroyed after it.
    QStandardItemModel source;
    CertificateModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(CertificateModelSearch, NarrowsAndWidensAsTheUserTypes)
{
    ASSERT_EQ(model.rowCount(), 8);
    // The order matters: "iv" to "iva" narrows the result and "ivan p" back to "iv" widens it
    // again. "*" and "." must match literally: as a wildcard "*" would find every row, and as a
    // regular expression "." would find "axb" too.
    const std::vector<std::pair<QString, QStringList>> steps{
        {"i", {"Ivan", "IVAN Petrov", "Ivo"}},
        {"iv", {"Ivan", "IVAN Petrov", "Ivo"}},
        {"iva", {"Ivan", "IVAN Petrov"}},
        {"ivan p", {"IVAN Petrov"}},
        {"iv", {"Ivan", "IVAN Petrov", "Ivo"}},
        {"*", {"a*b"}},
        {".", {"a.b"}},
        {"zz", {}},
    };
    QSignalSpy changed(&model, &CertificateModel::patternChanged);
    MessageLog log;
    for (const auto &[pattern, expected] : steps) {
        model.setPattern(pattern);
        QStringList shown = names();
        // Both sides are sorted, since this test is about which rows match; their order is checked
        // separately.
        shown.sort();
        QStringList wanted = expected;
        wanted.sort();
        EXPECT_EQ(shown, wanted) << pattern.toStdString();
    }
    // Each step differs from the one before it, so eight steps give eight signals.
    EXPECT_EQ(changed.count(), int(steps.size()));
    EXPECT_FALSE(log.contains("No matching role")) << "unknown search roles are skipped silently";
    model.setPattern(QString());
    EXPECT_EQ(model.rowCount(), 8);
}

TEST_F(CertificateModelSearch, SortsAnEmptyNameAsUnnamed)
{
    const QStringList shown = names();
    ASSERT_EQ(shown.size(), 8);
    // The empty name sorts as if it began with a U, after "Ivo" and before "Zed".
    EXPECT_EQ(shown.indexOf(""), shown.indexOf("Ivo") + 1);
    EXPECT_EQ(shown.last(), "Zed");
}

TEST(CertificateModel, ShowsOnlyTheChosenCategory)
{
    if (withoutProviders())
        GTEST_SKIP() << "runs only with the stand-in providers";
    KeyStoreModel keyStores;
    // At least the bundle's size, not exactly: the token may still hold entries from earlier
    // tests, which are removed next.
    ASSERT_TRUE(spinUntil([&] { return keyStores.rowCount() >= bundleRecords().size(); }, StoreLoadTimeoutMs));
    ASSERT_TRUE(emptyUserToken(keyStores));
    ASSERT_TRUE(keyStores.certificateFromPEMFile(fixture("user.pem")));
    keyStores.importCertificate();
    ASSERT_TRUE(keyStores.certificateFromPEMFile(fixture("leaf.pem")));
    keyStores.importCertificate();
    ASSERT_TRUE(keyStores.keyBundleFromFile(fixture("leaf.p12"), "secret"));
    keyStores.importKeyBundle();
    // The bundle plus one row for each of the three imports.
    ASSERT_TRUE(spinUntil([&] { return keyStores.rowCount() == bundleRecords().size() + 3; }));

    CertificateModel model;
    model.setSourceModel(&keyStores);
    // Switches the category, then lists the rows left, marking those whose certificate has a
    // private key location.
    const auto shown = [&model](int category) {
        model.setFilterRole(category);
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            auto certificate = model.data(model.index(row, 0), KeyStoreModel::CertificateRole).value<Certificate *>();
            rows.append(certificate->commonName() + (certificate->privateKeyLocation().isEmpty() ? "" : " (key)"));
        }
        return rows;
    };
    EXPECT_EQ(shown(KeyStoreModel::System).size(), bundleRecords().size());
    EXPECT_EQ(shown(KeyStoreModel::SmartCard), QStringList{"Talvor Test Root (key)"});
    // The token entry appears under User as well as under SmartCard, so the categories overlap.
    EXPECT_EQ(shown(KeyStoreModel::User), QStringList{"Talvor Test Root (key)"});
    EXPECT_EQ(shown(KeyStoreModel::RootImported), QStringList{"Imported User"});
    EXPECT_EQ(shown(KeyStoreModel::Imported), QStringList{"Talvor Test Root"});
    EXPECT_TRUE(shown(KeyStoreModel::Application).isEmpty());
    EXPECT_TRUE(shown(KeyStoreModel::PGPKeyring).isEmpty());
    EXPECT_TRUE(shown(KeyStoreModel::Request).isEmpty());
    // Leaves the token empty for the tests that follow in this process.
    EXPECT_TRUE(emptyUserToken(keyStores));
}

TEST(CertificateModel, KeepsThePatternWithoutASourceModel)
{
    CertificateModel model;
    model.setSearchRoles({"name"});
    MessageLog log;
    // Without a source there are no roles to look up, yet the pattern must be stored and no
    // warning logged.
    model.setPattern("a");
    EXPECT_EQ(model.pattern(), "a");
    EXPECT_FALSE(log.contains("No matching role in model:")) << "no candidates are searched yet";
}

} // namespace
