/*
 * Checks how one certificate is laid out as a fixed table of labelled values grouped in sections.
 * The fixture reads rows through the model's roles, as a view would, while Qt's model tester
 * watches each change. One test pins the content of chosen rows and the bounds; the other switches
 * between certificates and checks which assignments count as a change.
 */
#include "CertificateInfoModel.h"
#include "CertTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace CertTests;

namespace {

class CertificateInfoModelTest : public testing::Test {
protected:
    QString value(int row) const { return model.data(model.index(row), CertificateInfoModel::ValueRole).toString(); }
    QString label(int row) const { return model.data(model.index(row), CertificateInfoModel::LabelRole).toString(); }
    QString section(int row) const
    {
        return model.data(model.index(row), CertificateInfoModel::SectionRole).toString();
    }

    CertificateInfoModel model;
    // Declared after the model it watches, so it is destroyed first. Breaches of the model
    // contract are logged as warnings and do not abort the run.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(CertificateInfoModelTest, ShowsTheCertificateInTwentyFourRows)
{
    Certificate certificate(pem("ec.pem"));
    QSignalSpy info(&model, &CertificateInfoModel::infoChanged);
    QSignalSpy changed(&model, &CertificateInfoModel::certificateChanged);
    model.setCertificate(&certificate);
    ASSERT_EQ(model.rowCount(), 24);
    EXPECT_EQ(info.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.certificate(), &certificate);

    EXPECT_EQ(label(0), "qca-p-la-issuer");
    EXPECT_EQ(section(0), "");
    EXPECT_EQ(value(0), "Ivan Petrov");
    EXPECT_EQ(value(1), "0A:1B:FF");
    EXPECT_EQ(section(3), "qca-p-la-subject");
    EXPECT_EQ(value(10), "Tverskaya 1");
    EXPECT_EQ(label(11), "qca-p-la-subject_inn");
    EXPECT_EQ(value(11), "771234567890");
    EXPECT_EQ(value(12), "12345678901");
    EXPECT_EQ(section(17), "qca-p-la-validity");
    // The expected text is built from the certificate's own date, so no time zone is fixed here.
    EXPECT_EQ(value(17), certificate.notValidBefore().toString("hh:mm, dd.MM.yyyy"));
    EXPECT_EQ(value(18), certificate.notValidAfter().toString("hh:mm, dd.MM.yyyy"));
    EXPECT_EQ(label(21), "qca-p-la-public_key_Marker");
    EXPECT_EQ(value(20), "Elliptic Curve");
    EXPECT_EQ(label(23), "qca-p-la-private_key_manufacturer");
    // Valid rows are 0 to 23, so row 24 is the first one past the end.
    EXPECT_FALSE(model.data(model.index(24), CertificateInfoModel::ValueRole).isValid());
    // 256 is Qt::UserRole, for which the model must return nothing.
    EXPECT_FALSE(model.data(model.index(0), 256).isValid());
    EXPECT_EQ(model.roleNames().value(CertificateInfoModel::SectionRole), "section");
}

TEST_F(CertificateInfoModelTest, KeepsTwentyFourRowsAcrossCertificates)
{
    Certificate first(pem("ec.pem"));
    Certificate second(pem("root.pem"));
    Certificate null;
    model.setCertificate(&first);
    // Connected after the first assignment, so only later changes are counted.
    QSignalSpy changed(&model, &CertificateInfoModel::certificateChanged);
    model.setCertificate(&first);
    // Neither the same pointer nor nullptr is a change: the model keeps showing the first
    // certificate.
    model.setCertificate(nullptr);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(value(0), "Ivan Petrov");

    model.setCertificate(&second);
    ASSERT_EQ(model.rowCount(), 24);
    EXPECT_EQ(value(1), "A");

    // A null certificate object, unlike nullptr, is accepted: the rows stay and their values go
    // blank.
    model.setCertificate(&null);
    ASSERT_EQ(model.rowCount(), 24);
    for (int row = 0; row < 24; ++row)
        EXPECT_TRUE(value(row).isEmpty()) << label(row).toStdString();
    // One signal for the second certificate and one for the null one.
    EXPECT_EQ(changed.count(), 2);
}

} // namespace
