/*
 * Exercises the telephony QML module from outside, through QML engines that import it as an
 * application would, against the private buses of TelephonySession. The tests change settings and
 * modem properties through the session's tools and wait for property values and signal counts to
 * follow. They share one process, so bus state, mapped libraries and the default locale can carry
 * over from one test to the next; where that matters a test resets the setting, switches the modem
 * back on, or skips itself.
 */
#include "AppTranslator.h"
#include "PhoneNumberWrapper.h"
#include "Registrator.h"
#include "TelephonySession.h"

#include <QFile>
#include <QLocale>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <mlite5/MGConfItem.h>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>

namespace {

using TelephonyTests::TelephonySession;

const char *const ModeKey = "/vinta/ofono/voice_sim_usage_mode";

std::unique_ptr<QQmlEngine> engine()
{
    auto made = std::make_unique<QQmlEngine>();
    made->addImportPath(TelephonyTests::qmlModules());
    return made;
}

/// The engine's Telephony singleton, reached as QML code reaches it.
QObject *telephonyOf(QQmlEngine &engine, std::unique_ptr<QObject> &holder)
{
    // The component can go at the end of this function, but the object it created must outlive it:
    // the caller's holder owns that object, while the singleton read from it belongs to the
    // engine. The result is null when the document does not load.
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.2\nimport Kestrane.Telephony 1.0\n"
                      "QtObject { property QtObject telephony: Telephony }",
                      QUrl());
    holder.reset(component.create());
    EXPECT_TRUE(holder) << component.errorString().toStdString();
    return holder ? holder->property("telephony").value<QObject *>() : nullptr;
}

// Counts the three signals that go with a change of mode. The counts run from construction, so the
// spies are made once the starting values have settled.
struct ModeSignals {
    explicit ModeSignals(QObject *telephony)
        : mode(telephony, SIGNAL(voiceSimUsageModeChanged()))
        , voice(telephony, SIGNAL(promptForVoiceSimChanged()))
        , message(telephony, SIGNAL(promptForMessageSimChanged()))
    {
    }
    bool each(int count) const { return mode.count() == count && voice.count() == count && message.count() == count; }
    QSignalSpy mode;
    QSignalSpy voice;
    QSignalSpy message;
};

/// The files of this process's mappings whose names contain `name`.
QStringList mappedFiles(const QString &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // A mapping's path starts at the first slash of its line; an anonymous mapping has none
        // and gives an empty name.
        const int slash = line.indexOf('/');
        const QString file = slash < 0 ? QString() : QString::fromUtf8(line.mid(slash));
        // A library is mapped in several pieces, one line each, so its path is kept once.
        if (file.contains(name) && !files.contains(file))
            files.append(file);
    }
    return files;
}

class TelephonyTest : public testing::Test {
protected:
    // Builds the session before the first test body, so the environment points to the private
    // buses before an engine or a settings item connects.
    static void SetUpTestSuite() { TelephonySession::get(); }
    TelephonySession &session = TelephonySession::get();
};

TEST_F(TelephonyTest, TheVoiceSimModeFollowsTheSettingWhileTwoSimsCanBeChosen)
{
    // The session outlives the tests, so a value left by another one is dropped first; without a
    // value the mode reads as 1 below.
    session.dconf({"reset", ModeKey});
    auto first = engine();
    auto second = engine();
    std::unique_ptr<QObject> firstHolder;
    std::unique_ptr<QObject> secondHolder;
    QObject *one = telephonyOf(*first, firstHolder);
    QObject *two = telephonyOf(*second, secondHolder);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two) << "each engine has its own singleton";
    EXPECT_EQ(one->parent(), first.get());
    ASSERT_TRUE(spinUntil([&] { return one->property("multiSimSupported").toBool(); }));
    EXPECT_EQ(one->property("voiceSimUsageMode").toInt(), 1);
    EXPECT_FALSE(one->property("promptForVoiceSim").toBool());

    ModeSignals oneSignals(one);
    ModeSignals twoSignals(two);
    session.dconf({"write", ModeKey, "0"});
    // One write reaches the singletons of both engines and raises each signal once on each; mode 0
    // is the one that prompts.
    ASSERT_TRUE(spinUntil([&] { return oneSignals.each(1) && twoSignals.each(1); }));
    EXPECT_EQ(one->property("voiceSimUsageMode").toInt(), 0);
    EXPECT_TRUE(two->property("promptForVoiceSim").toBool());
    EXPECT_TRUE(two->property("promptForMessageSim").toBool());

    // One SIM out: nothing to choose from, whatever the setting says.
    session.setOfonoProperty("/ril_1", "org.ofono.SimManager", "Present", "false");
    // The visible mode goes from 0 back to 1 although the stored setting stays 0, which counts as
    // the second change.
    ASSERT_TRUE(spinUntil([&] { return oneSignals.each(2) && twoSignals.each(2); }));
    EXPECT_EQ(one->property("voiceSimUsageMode").toInt(), 1);
    // dconf's service stores a client's write a moment after the client made it.
    EXPECT_TRUE(spinUntil([&] {
        return session.dconf({"read", ModeKey}) == "0\n";
    })) << session.dconf({"read", ModeKey});

    session.setOfonoProperty("/ril_1", "org.ofono.SimManager", "Present", "true");
    // With the SIM back the stored 0 counts again: the third change, without a write to the
    // setting.
    ASSERT_TRUE(spinUntil([&] { return oneSignals.each(3) && twoSignals.each(3); }));
    EXPECT_EQ(two->property("voiceSimUsageMode").toInt(), 0);

    // Writing the mode in effect changes nothing; the setting's own change has arrived once the
    // watching item saw it.
    MGConfItem marker(QStringLiteral("/apps/telephony-test/marker"));
    QSignalSpy marked(&marker, &MGConfItem::valueChanged);
    EXPECT_TRUE(QQmlProperty::write(one, "voiceSimUsageMode", 0));
    session.dconf({"write", "/apps/telephony-test/marker", "1"});
    ASSERT_TRUE(spinUntil([&] { return marked.count() == 1; }));
    // The marker was written after the mode, so its arrival means an extra mode signal would have
    // been counted by now.
    EXPECT_TRUE(oneSignals.each(3));

    session.dconf({"write", ModeKey, "1"});
    ASSERT_TRUE(spinUntil([&] { return oneSignals.each(4); }));
    session.dconf({"write", ModeKey, "'text'"});
    ASSERT_TRUE(spinUntil([&] { return oneSignals.each(5); }));
    EXPECT_EQ(one->property("voiceSimUsageMode").toInt(), 0) << "a text that is no number reads as 0";
    EXPECT_TRUE(one->property("promptForVoiceSim").toBool());

    // Switching the modem off moves the visible mode from 0 to 1, and the setting written next is
    // 1 as well, so the two together make one change, the sixth.
    session.setOfonoProperty("/ril_1", "org.ofono.Modem", "Powered", "false");
    session.dconf({"write", ModeKey, "1"});
    ASSERT_TRUE(spinUntil([&] { return oneSignals.each(6); }));
    // With one modem off a stored 0 must not show. No signal is expected, so the marker is what
    // tells the test that the write has arrived.
    session.dconf({"write", ModeKey, "0"});
    session.dconf({"write", "/apps/telephony-test/marker", "2"});
    ASSERT_TRUE(spinUntil([&] { return marked.count() == 2; }));
    EXPECT_EQ(one->property("voiceSimUsageMode").toInt(), 1) << "a modem switched off leaves one to use";
    EXPECT_TRUE(oneSignals.each(6));
    session.setOfonoProperty("/ril_1", "org.ofono.Modem", "Powered", "true");
}

TEST_F(TelephonyTest, DescribesSimSlotsFromTheCatalogue)
{
    auto qml = engine();
    std::unique_ptr<QObject> holder;
    QObject *telephony = telephonyOf(*qml, holder);
    ASSERT_TRUE(telephony);
    auto describe = [&](const char *method, int slot) {
        QString text;
        QMetaObject::invokeMethod(telephony, method, Q_RETURN_ARG(QString, text), Q_ARG(int, slot));
        return text;
    };
    EXPECT_EQ(describe("shortSimDescription", 2), QStringLiteral("kestrane-telephony-la-short_sim_identity"))
        << "without a catalogue the identifier stands";

    // Loading the catalogue changes the answers of a singleton that already exists: slot 2 gives
    // SIM2, while 0 and -1 are no slots and give an empty text.
    AppTranslator catalogue(nullptr);
    ASSERT_TRUE(
        catalogue.load(QStringLiteral("kestrane_components_telephony_eng_en"), TelephonyTests::translationFixtures()));
    EXPECT_EQ(describe("shortSimDescription", 2), QStringLiteral("SIM2"));
    EXPECT_EQ(describe("longSimDescription", 1), QStringLiteral("SIM card 1"));
    EXPECT_TRUE(describe("shortSimDescription", 0).isEmpty());
    EXPECT_TRUE(describe("longSimDescription", -1).isEmpty());
}

TEST_F(TelephonyTest, TheModuleRegistersItsTypesForEachEngine)
{
    auto first = engine();
    auto second = engine();
    const QByteArray document = "import QtQml 2.2\nimport Kestrane.Telephony 1.0\n"
                                "QtObject {\n"
                                "  property QtObject util: PhoneNumberUtil\n"
                                "  property QtObject typing: AsYouTypeFormatterUtil\n"
                                "  property int data: SimManagerType.Data\n"
                                "  property int ask: Telephony.AlwaysAskSim\n"
                                "  property QtObject number: PhoneNumber { rawPhoneNumber: \"+358401234567\";"
                                " defaultRegionCode: \"FI\" }\n"
                                "  property QtObject formatter: AsYouTypeFormatter {}\n"
                                "}";
    auto create = [&](QQmlEngine &engine) {
        QQmlComponent component(&engine);
        component.setData(document, QUrl());
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    };
    std::unique_ptr<QObject> a = create(*first);
    std::unique_ptr<QObject> b = create(*second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->property("util").value<QObject *>(), b->property("util").value<QObject *>());
    EXPECT_NE(a->property("typing").value<QObject *>(), b->property("typing").value<QObject *>());
    EXPECT_EQ(a->property("typing").value<QObject *>()->parent(), first.get());
    // Enumerators reach QML as numbers: Data is 2 and AlwaysAskSim is 0, the same 0 that makes the
    // mode prompt in the first test.
    EXPECT_EQ(a->property("data").toInt(), 2);
    EXPECT_EQ(a->property("ask").toInt(), 0);
    EXPECT_EQ(a->property("number").value<QObject *>()->property("formattedNumber").toString(),
              QStringLiteral("+358 40 1234567"));

    // SimManagerType serves only for its enumerators: the document above reads one, but creating
    // an object of it must fail.
    QQmlComponent refused(first.get());
    refused.setData("import Kestrane.Telephony 1.0\nSimManagerType {}", QUrl());
    std::unique_ptr<QObject> none(refused.create());
    EXPECT_FALSE(none);
    ASSERT_EQ(refused.errors().size(), 1);
    // Qt's own text: the module gives no reason of its own.
    EXPECT_EQ(refused.errors().first().description(), QStringLiteral("Element is not creatable."));
}

TEST_F(TelephonyTest, TheGeocoderIsMappedOnlyOnceADescriptionIsAskedFor)
{
    // A library that an earlier test loaded may stay mapped, so late loading can be shown only in
    // a process that has not used the geocoder yet.
    if (!mappedFiles("libgeocoding").isEmpty())
        GTEST_SKIP() << "an earlier test of this process asked for a geocoded description";
    // The country name checked below is in English, so the default locale is fixed here and put
    // back to C at the end.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    auto qml = engine();
    QQmlComponent component(qml.get());
    component.setData(
        "import QtQml 2.2\nimport Kestrane.Telephony 1.0\n"
        "QtObject {\n"
        "  property QtObject number: PhoneNumber { rawPhoneNumber: \"(201) 555-0123\";"
        " defaultRegionCode: \"US\" }\n"
        "  property QtObject typing: AsYouTypeFormatter { regionCode: \"US\"; rawPhoneNumber: \"2015550\" }\n"
        "  property string region: PhoneNumberUtil.regionCodeFromLocale(\"fi_FI\")\n"
        "}",
        QUrl());
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    QObject *number = scene->property("number").value<QObject *>();
    const QMetaObject *type = number->metaObject();
    // Reads each property the type itself declares except the geocoded one, so that a getter that
    // loads the library by accident is caught. Starting at the offset leaves out those of the base
    // classes.
    for (int i = type->propertyOffset(); i < type->propertyCount(); ++i) {
        if (qstrcmp(type->property(i).name(), "geocodeDescription") != 0)
            type->property(i).read(number);
    }
    EXPECT_EQ(number->property("nationalFormat").toString(), QStringLiteral("(201) 555-0123"));
    EXPECT_EQ(number->property("localizedCountryName").toString(), QStringLiteral("United States"));
    EXPECT_EQ(scene->property("typing").value<QObject *>()->property("formattedNumber").toString(),
              QStringLiteral("201-5550"));
    EXPECT_EQ(scene->property("region").toString(), QStringLiteral("FI"));
    EXPECT_EQ(mappedFiles("libgeocoding").join(' ').toStdString(), "")
        << "formatting numbers does not need the geocoder";

    // Through the plug-in: its private object beside it.
    EXPECT_EQ(number->property("geocodeDescription").toString(), QStringLiteral("New Jersey"));
    const QString besidePlugin =
        TelephonyTests::qmlModules() + QStringLiteral("/Kestrane/Telephony/libkestranetelephonygeocoder.so");
    EXPECT_EQ(mappedFiles("libkestranetelephonygeocoder").join(' ').toStdString(), besidePlugin.toStdString());
    EXPECT_EQ(mappedFiles("libgeocoding").size(), 1);

    // Linked into a program: the object beside the program.
    PhoneNumberWrapper linked(QStringLiteral("0121 234 5678"), QStringLiteral("GB"), false);
    EXPECT_EQ(linked.geocodeDescription(), QStringLiteral("Birmingham"));
    // The program's copy has another path than the plug-in's, so both are mapped now; mappedFiles
    // counts paths, not library names.
    EXPECT_EQ(mappedFiles("libkestranetelephonygeocoder").size(), 2);
    QLocale::setDefault(QLocale::c());
}

TEST(TelephonyModuleTest, TheSubmoduleFolderBecomesAnImportPath)
{
    TestSupport::TempDir folder("telephony-submodule");
    const QString path = QString::fromStdString(folder.path().string());
    QQmlEngine engine;
    Talvor::Applications::Internal::Registrator::registerTypes(&engine, path);
    EXPECT_TRUE(engine.importPathList().contains(path));

    // An empty path and a null engine are both accepted and leave the import paths as they were.
    const QStringList before = engine.importPathList();
    Talvor::Applications::Internal::Registrator::registerTypes(&engine, QString());
    Talvor::Applications::Internal::Registrator::registerTypes(nullptr, path);
    EXPECT_EQ(engine.importPathList(), before);
}

} // namespace
