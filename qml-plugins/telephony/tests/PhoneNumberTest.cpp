/*
 * Tests the number parser, the geocoder's behaviour when it cannot load, the region lookup of
 * locales and the as-you-type formatter. Many expected values come from a JSON file whose path is
 * compiled in: its "numbers" array drives the example-number test, and its "typing" object holds
 * the formatter's output step by step. The fixture sets the default locale, on which country
 * names, geocoded descriptions and region lookups depend. Log messages are collected by
 * MessageCatcher, so tests can compare the warnings.
 */
#include "AsYouTypeFormatterWrapper.h"
#include "OfflineGeocoder.h"
#include "PhoneNumberUtilWrapper.h"
#include "PhoneNumberWrapper.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

/// What python3-phonenumbers, on the same metadata, answers for the numbers of the tests (asked
/// once per build tree).
const QJsonObject &oracle()
{
    // Read on the first call and kept for the process. If the lambda throws, the static stays
    // uninitialised and the next call tries again, so each test needing the file reports it
    // missing.
    static const QJsonObject answers = [] {
        QFile file(QStringLiteral(PHONENUMBER_ORACLE));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the phone-number oracle's answers are missing: " PHONENUMBER_ORACLE);
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return answers;
}

// Gives the expected output after each typed character for one key, and appends the matching
// positions if a list is passed. An unknown key yields an empty list, because missing JSON values
// convert to empty ones; callers that take last() therefore need the key to exist.
QStringList oracleSteps(const char *key, QList<int> *positions = nullptr)
{
    QStringList steps;
    for (const QJsonValue &step : oracle().value("typing").toObject().value(key).toArray()) {
        steps.append(step.toObject().value("out").toString());
        if (positions)
            positions->append(step.toObject().value("position").toInt());
    }
    return steps;
}

// Collects Qt's log messages while it lives, then puts the earlier handler back. The list is
// static because a Qt message handler is a plain function without a context. It outlives each
// catcher, so a test clears it before counting.
class MessageCatcher {
public:
    MessageCatcher() { previous = qInstallMessageHandler(&MessageCatcher::collect); }
    ~MessageCatcher() { qInstallMessageHandler(previous); }
    static inline QStringList messages;

private:
    static void collect(QtMsgType, const QMessageLogContext &, const QString &message) { messages.append(message); }
    QtMessageHandler previous;
};

class PhoneNumberTest : public testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    // Undoes the change, including a locale set inside a test, so that it does not leak into later
    // tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(PhoneNumberTest, ReadsExampleNumbersOfSeveralRegionsAsTheOracleDoes)
{
    const QJsonArray numbers = oracle().value("numbers").toArray();
    // Without this check an empty or unreadable answer file would let the loop pass without
    // testing a single number.
    ASSERT_GT(numbers.size(), 20);
    for (const QJsonValue &value : numbers) {
        const QJsonObject n = value.toObject();
        const QString region = n.value("region").toString();
        const QString label = region + " " + n.value("type").toString();
        // Names the region and type in each failure message, since all numbers share the same
        // assertions.
        SCOPED_TRACE(label.toStdString());

        PhoneNumberWrapper national(n.value("national").toString(), region, false);
        ASSERT_TRUE(national.isValid());
        // The national text has no country code, so it must come from the region.
        EXPECT_EQ(national.countryCodeSource(), PhoneNumberWrapper::CountryCodeSourceDefaultCountry);
        EXPECT_EQ(national.formattedNumber(), n.value("national").toString());
        EXPECT_EQ(national.nationalFormat(), n.value("national").toString());
        EXPECT_EQ(national.internationalFormat(), n.value("international").toString());
        EXPECT_EQ(national.regionCode(), region);
        EXPECT_EQ(int(national.numberType()), n.value("numberType").toInt());
        const QString area = n.value("geocode").toString();
        // Where the oracle knows no area, the geocoder is expected to fall back to the country's
        // name in the same locale.
        EXPECT_EQ(national.geocodeDescription(), area.isEmpty() ? national.localizedCountryName() : area);
        EXPECT_TRUE(national.isValidForRegion(region));
        // The input is already in national format, so the expected text stays the same although
        // the code now returns the raw text instead of formatting it.
        national.setFormatInternationalOnly(true);
        EXPECT_EQ(national.formattedNumber(), n.value("national").toString());

        PhoneNumberWrapper plus(n.value("e164").toString(), region, false);
        EXPECT_EQ(plus.countryCodeSource(), PhoneNumberWrapper::CountryCodeSourceNumberWithPlusSign);
        EXPECT_EQ(plus.formattedNumber(), n.value("international").toString());

        // Numbers for which the oracle gives no text with an international dialling prefix skip
        // this part.
        if (!n.value("idd").toString().isEmpty()) {
            PhoneNumberWrapper dialled(n.value("idd").toString(), region, false);
            EXPECT_TRUE(dialled.isValid());
            EXPECT_EQ(dialled.countryCodeSource(),
                      PhoneNumberWrapper::CountryCodeSourceNumberWithInternationalDirectDial);
            // Text dialled with such a prefix is returned as typed, not rewritten with a plus
            // sign.
            EXPECT_EQ(dialled.formattedNumber(), n.value("idd").toString());
        }

        // Even a complete number with its country code is invalid without a default region; the
        // raw text is still shown, but the formats are empty.
        PhoneNumberWrapper noRegion(n.value("e164").toString(), QString(), false);
        EXPECT_FALSE(noRegion.isValid());
        EXPECT_EQ(noRegion.formattedNumber(), n.value("e164").toString());
        EXPECT_TRUE(noRegion.internationalFormat().isEmpty());
    }
}

TEST_F(PhoneNumberTest, AGeocoderThatCannotBeLoadedWarnsOnceAndDescribesNothing)
{
    const PhoneNumberWrapper number(QStringLiteral("(201) 555-0123"), QStringLiteral("US"), false);
    ASSERT_TRUE(number.isValid());
    // One case for each way to fail: a file that does not exist, a library that loads but lacks
    // the function, and an empty path.
    const struct {
        const char *path;
        const char *warning;
    } cases[] = {
        {"/nonexistent/libkestranetelephonygeocoder.so", "/nonexistent/libkestranetelephonygeocoder.so"},
        {"libc.so.6", "has no kestrane_telephony_describe_number"},
        {"", "the folder of the telephony module is unknown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        MessageCatcher catcher;
        MessageCatcher::messages.clear();
        const OfflineGeocoder geocoder(c.path);
        EXPECT_FALSE(geocoder.isLoaded());
        // Filled in by hand because describe() takes the library's own type, which the wrapper
        // does not hand out. It stands for the same number as above: country code 1 and
        // 2015550123.
        i18n::phonenumbers::PhoneNumber parsed;
        parsed.set_country_code(1);
        parsed.set_national_number(2015550123);
        EXPECT_EQ(geocoder.describe(parsed, "en_US"), QString());
        // The second call shows that the warning belongs to loading: two descriptions are asked
        // for, yet one message is expected.
        EXPECT_EQ(geocoder.describe(parsed, "en_US"), QString());
        ASSERT_EQ(MessageCatcher::messages.size(), 1);
        EXPECT_TRUE(MessageCatcher::messages.first().startsWith("Geocoded descriptions are unavailable: "));
        EXPECT_TRUE(MessageCatcher::messages.first().contains(c.warning))
            << MessageCatcher::messages.first().toStdString();
    }
}

TEST_F(PhoneNumberTest, ParsesAgainOnlyWhenTheNumberOrRegionChanges)
{
    PhoneNumberWrapper number;
    QSignalSpy parsed(&number, &PhoneNumberWrapper::phoneNumberParsed);
    QSignalSpy raw(&number, &PhoneNumberWrapper::rawPhoneNumberChanged);
    QSignalSpy internationalOnly(&number, &PhoneNumberWrapper::formatInternationalOnlyChanged);

    // The text is already empty, so clearing it must not signal.
    number.clearRawPhoneNumber();
    number.setFormatInternationalOnly(true);
    EXPECT_EQ(raw.count(), 0);
    EXPECT_EQ(internationalOnly.count(), 1);
    EXPECT_EQ(parsed.count(), 0) << "an invalid number has nothing to show again";

    // This counts as the first parse signal although there is no region yet; setting "FI" below
    // makes the second.
    number.setRawPhoneNumber(QStringLiteral("040 1234567"));
    EXPECT_FALSE(number.isValid());
    number.setDefaultRegionCode(QStringLiteral("FI"));
    EXPECT_TRUE(number.isValid());
    EXPECT_EQ(number.formattedNumber(), QStringLiteral("040 1234567"));
    EXPECT_EQ(number.localizedCountryName(), QStringLiteral("Finland"));
    EXPECT_EQ(parsed.count(), 2);

    // The number is valid now, so the flag's change sends the third signal without a new parse.
    // The formatted text is the same as before, because the input already had the national format.
    number.setFormatInternationalOnly(false);
    EXPECT_EQ(parsed.count(), 3);
    EXPECT_EQ(number.formattedNumber(), QStringLiteral("040 1234567"));
    // Setting an equal text returns early, so the count stays at 3.
    number.setRawPhoneNumber(QStringLiteral("040 1234567"));
    EXPECT_EQ(parsed.count(), 3);

    // Clearing the region makes the number invalid, which empties the country name, while
    // regionCode() still reads the stored result.
    number.clearDefaultRegionCode();
    EXPECT_FALSE(number.isValid());
    EXPECT_EQ(number.regionCode(), QStringLiteral("FI")) << "the last parse result stays";
    EXPECT_TRUE(number.localizedCountryName().isEmpty());

    // The parser has no parent, so the unique_ptr is its only owner. The plus sign outweighs the
    // Swedish default region, hence the Finnish number in international format.
    std::unique_ptr<QObject> made(
        PhoneNumberUtilWrapper::createParser(QStringLiteral("+358401234567"), QStringLiteral("SE")));
    EXPECT_EQ(made->parent(), nullptr);
    EXPECT_EQ(made->property("formattedNumber").toString(), QStringLiteral("+358 40 1234567"));
}

TEST_F(PhoneNumberTest, RegionCodesOfLocales)
{
    MessageCatcher catcher;
    MessageCatcher::messages.clear();
    EXPECT_EQ(PhoneNumberUtilWrapper::regionCodeFromLocale(QStringLiteral("C")), QStringLiteral("US"));
    EXPECT_TRUE(MessageCatcher::messages.contains(QStringLiteral("Specified locale was C, falling back to en_US")));
    // A language alone names no region, and none is guessed from it.
    EXPECT_EQ(PhoneNumberUtilWrapper::regionCodeFromLocale(QStringLiteral("en")), QString());
    EXPECT_EQ(PhoneNumberUtilWrapper::regionCodeFromLocale(QStringLiteral("fi_FI")), QStringLiteral("FI"));
    // The overload without an argument and the property both read the default locale, so changing
    // it here must show in both.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(PhoneNumberUtilWrapper::regionCodeFromLocale(), QStringLiteral("DE"));
    EXPECT_EQ(PhoneNumberUtilWrapper().property("localeRegionCode").toString(), QStringLiteral("DE"));
}

TEST_F(PhoneNumberTest, TypingFeedsOnlyWhatWasAdded)
{
    AsYouTypeFormatterWrapper formatter;
    formatter.setRegionCode(QStringLiteral("US"));
    // Created after the region is set, so it counts only the signals caused by typing.
    QSignalSpy formatted(&formatter, &AsYouTypeFormatterWrapper::formattedNumberChanged);
    QList<int> positions;
    const QStringList steps = oracleSteps("US", &positions);
    ASSERT_EQ(steps.size(), 3);
    for (const QString &typed : {QStringLiteral("1"), QStringLiteral("12"), QStringLiteral("123")}) {
        formatter.setRawPhoneNumber(typed);
        // Step 0 belongs to the first character, so the text "12" of length 2 is compared with
        // step 1.
        EXPECT_EQ(formatter.formattedNumber(), steps.at(typed.size() - 1)) << typed.toStdString();
        EXPECT_EQ(formatter.lastPosition(), positions.at(typed.size() - 1)) << typed.toStdString();
    }
    EXPECT_EQ(formatted.count(), 3) << "one formatter step per added character";

    // "13" does not extend "123": the formatter starts over with both characters.
    formatter.setRawPhoneNumber(QStringLiteral("13"));
    EXPECT_EQ(formatter.formattedNumber(), oracleSteps("US13").last());
    // Starting over feeds two characters but adds just one signal, from 3 to 4.
    EXPECT_EQ(formatted.count(), 4);

    // Created this late, the spy sees only the change to the text below.
    QSignalSpy raw(&formatter, &AsYouTypeFormatterWrapper::rawPhoneNumberChanged);
    formatter.setRawPhoneNumber(QStringLiteral(" -- "));
    EXPECT_EQ(raw.count(), 1);
    EXPECT_TRUE(formatter.formattedNumber().isEmpty());
    EXPECT_EQ(formatted.count(), 4) << "nothing accepted, nothing formatted";

    formatter.setRawPhoneNumber(QString());
    EXPECT_EQ(formatted.count(), 5);
    EXPECT_TRUE(formatter.formattedNumber().isEmpty());
}

TEST_F(PhoneNumberTest, ChangingTheRegionFormatsTheTypedTextAnew)
{
    AsYouTypeFormatterWrapper formatter;
    // The text is set before any region, so the later region change has to format text that is
    // already stored.
    formatter.setRawPhoneNumber(QStringLiteral("0401234567"));
    formatter.setRegionCode(QStringLiteral("FI"));
    EXPECT_EQ(formatter.formattedNumber(), oracleSteps("FI").last());
    formatter.setRegionCode(QStringLiteral("GB"));
    // Only the formatting depends on the region; the typed text must survive the switch.
    EXPECT_EQ(formatter.rawPhoneNumber(), QStringLiteral("0401234567"));

    EXPECT_EQ(AsYouTypeFormatterWrapper::getFormattedPhoneNumber(QStringLiteral("020 7946-0958"), QStringLiteral("GB")),
              oracleSteps("GB").last());
    EXPECT_TRUE(AsYouTypeFormatterWrapper::getFormattedPhoneNumber(QString(), QStringLiteral("GB")).isEmpty());
    // The static helper works on its own input and must leave this formatter's text alone.
    EXPECT_EQ(formatter.rawPhoneNumber(), QStringLiteral("0401234567"));
}

} // namespace
