/*
 * Covers the parts of the device model that need no service: rounding of sizes and clock speeds,
 * joining of resolutions, and comparing and streaming of sections. Only the size test needs a
 * model object, and therefore the private bus; the others call static functions or use plain
 * values. Log messages are part of the checked result for sizes, since that is how an out-of-range
 * size is reported.
 */
#include "DeviceInfoSession.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace DevfactsdTests;
using Model = DeviceInfoModel;

namespace {

} // namespace

TEST(RoundingTest, SizesRiseToTheNextStepOfTheirTable)
{
    // A size in range rises to the next step and stays if it is on one: 3865470566 bytes, about
    // 3.6 GiB, gives 4 GiB, and 1025 gives 2048. A size out of range, such as GiB / 2 for RAM,
    // comes back unchanged with a warning.
    const struct {
        quint64 size;
        Model::InfoType type;
        quint64 expected;
        const char *warning; // the range of an out-of-range size, empty when in range
    } cases[] = {
        {3865470566ULL, Model::FeatureRAM, 4 * GiB, ""},
        {4 * GiB, Model::FeatureRAM, 4 * GiB, ""},
        {7838315315ULL, Model::FeatureRAM, 8 * GiB, ""},
        {GiB / 2, Model::FeatureRAM, GiB / 2, "[1073741824 ; 137438953472]"},
        {128 * GiB + 1, Model::FeatureRAM, 128 * GiB + 1, "[1073741824 ; 137438953472]"},
        {60129542144ULL, Model::Storages, 64 * GiB, ""},
        {29 * GiB, Model::Storages, 34359738368ULL, ""},
        {29 * GiB, Model::InternalStorage, 34359738368ULL, ""},
        {1025, Model::Storages, 2048, ""},
        {1024, Model::Storages, 1024, ""},
        {0, Model::Storages, 0, "[1024 ; 1125899906842624]"},
        {1125899906842625ULL, Model::Storages, 1125899906842625ULL, "[1024 ; 1125899906842624]"},
    };
    // The tables are the model's own; without a service every call of its constructor fails at once.
    DeviceInfoSession::get();
    const Model model;
    for (const auto &c : cases) {
        // A new catcher empties the shared list, so messages from the model's constructor or an
        // earlier size don't count.
        MessageCatcher catcher;
        EXPECT_EQ(model.sizeApproximation(c.size, c.type), c.expected) << c.size;
        if (*c.warning)
            EXPECT_EQ(
                MessageCatcher::messages,
                QStringList{QStringLiteral("The resulting size %1 is out of range %2").arg(c.size).arg(c.warning)});
        else
            EXPECT_TRUE(MessageCatcher::messages.isEmpty()) << c.size;
    }
}

TEST(RoundingTest, ClockSpeedsGoToAMultipleOfAHundredKeepingFifties)
{
    // 1849 falls to 1800 and 1851 rises to 1900, but 1850 stays because an exact fifty is kept.
    const std::pair<quint32, quint32> cases[] = {{1804, 1800}, {1849, 1800}, {1850, 1850}, {1851, 1900},
                                                 {1999, 2000}, {2049, 2000}, {1800, 1800}, {0, 0}};
    for (const auto &[speed, expected] : cases)
        EXPECT_EQ(Model::cpuFrequencyRounding(speed), expected) << speed;
}

TEST(RoundingTest, ResolutionsJoinWithSlashes)
{
    EXPECT_EQ(Model::convertResolutionToString(QVariantList{13, 5}), QStringLiteral("13/5"));
    EXPECT_EQ(Model::convertResolutionToString(QVariantList{12.5}), QStringLiteral("12.5"));
    EXPECT_EQ(Model::convertResolutionToString(QVariantList{}), QString());
    // A value that is not a list gives an empty string, as an empty list does.
    EXPECT_EQ(Model::convertResolutionToString(QStringLiteral("13")), QString());
}

TEST(RoundingTest, SectionsCompareWholeAndStreamWithoutDetails)
{
    const Section radio(true, Model::FeatureWLAN, {{QStringLiteral("1879052318"), QStringLiteral("ac")}});
    EXPECT_EQ(radio, Section(true, Model::FeatureWLAN, radio.details));
    EXPECT_NE(radio, Section(true, Model::FeatureWLAN));
    EXPECT_NE(radio, Section(false, Model::FeatureWLAN, radio.details));

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << radio;
    }
    QDataStream in(bytes);
    Section read;
    in >> read;
    // The details are not streamed, so the section read back equals one built without them.
    EXPECT_EQ(read, Section(true, Model::FeatureWLAN));
}
