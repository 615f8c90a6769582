/*
 * Checks how an allow-list validates, stores, reports and applies its rules. The tests on a list
 * build a ListFixture, which points a Whitelist at a fresh temp folder, records its journal
 * reports as text and counts its change notifications. One setRules call can so be judged by the
 * rules in memory, the saved file, the events and the listener. The decision test passes
 * FilterData from usbData to admits, while the wire conversion and matchCriteria are tested
 * without a list.
 */
#include "Devices.h"
#include "Whitelist.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sdbus-c++/Error.h>

using namespace DevicePortgate;

namespace {

struct Recorder : IFilterListener {
    int changes = 0;
    void onFilterChanged() override { ++changes; }
};

/// An allow-list whose journal reports are recorded (or refused) and whose file lies in a temp folder.
struct ListFixture {
    explicit ListFixture(DeviceSubsystem subsystem = DeviceSubsystem::Usb)
        : list(subsystem, mutex, WhitelistStorage(dir.path()),
               [this](const std::string &type, const std::string &level, const std::string &message) {
                   // The flag is read at each report, so a test can take the journal down after
                   // construction. The throw comes before the recording, so a refused report
                   // leaves no event.
                   if (journalDown)
                       throw sdbus::Error("org.freedesktop.DBus.Error.ServiceUnknown", "journal is down");
                   events.push_back(type + "|" + level + "|" + message);
               })
    {
        list.setListener(&listener);
    }

    // The order of the members matters: they are built from top to bottom, so the folder and the
    // mutex exist before the list that takes them, and they outlive it on destruction.
    TestSupport::TempDir dir{"deviceportgate-rules"};
    DaemonMutex mutex;
    std::vector<std::string> events;
    bool journalDown = false;
    Recorder listener;
    Whitelist list;
};

FilterData usbData(std::string user, std::string app, std::string deviceClass, std::string ids = "1d6b:0002")
{
    return FilterData{std::move(user), std::move(app), {{"classes", deviceClass}, {"ids", ids}, {"serials", ""}}, {}};
}

} // namespace

TEST(WhitelistValidation, RefusesInvalidRulesAndKeepsTheList)
{
    struct Case {
        const char *what;
        DeviceSubsystem subsystem;
        Rule rule;
        bool valid;
    };
    // In the two size cases the text around the value takes 21 bytes: 2 for the opening brace
    // line, 9 for the quoted key, 3 for the spaced colon, 2 for the value's quotes, 3 for comma,
    // space and line feed, 2 for the closing brace line. A value of MaxFileSize - 21 bytes fills
    // the file exactly; one byte more is refused.
    const Case cases[] = {
        {"empty rule", DeviceSubsystem::Usb, {}, false},
        {"appId and user", DeviceSubsystem::Usb, {{"appId", {"a"}}, {"user", {"u"}}}, false},
        {"empty appId", DeviceSubsystem::Usb, {{"appId", {}}, {"classes", {"08"}}}, false},
        {"empty user", DeviceSubsystem::Usb, {{"user", {}}}, false},
        {"name on usb", DeviceSubsystem::Usb, {{"name", {"cam"}}}, false},
        {"classes on uvc", DeviceSubsystem::Uvc, {{"classes", {"08"}}}, false},
        {"empty key", DeviceSubsystem::Usb, {{"", {"x"}}}, false},
        {"comma in a value", DeviceSubsystem::Usb, {{"serials", {"a,b"}}}, false},
        {"line feed in a value", DeviceSubsystem::Usb, {{"ruleName", {"a\nb"}}}, false},
        {"ruleName alone", DeviceSubsystem::Usb, {{"ruleName", {}}}, true},
        {"empty device lists", DeviceSubsystem::UsbSerial, {{"appId", {"a"}}, {"ids", {}}, {"serials", {}}}, true},
        {"quotes in a value", DeviceSubsystem::Uvc, {{"name", {"the \"cam\""}}}, true},
        // The state file holds "{", the key's line with its value in quotes, and "}".
        {"larger than its state file",
         DeviceSubsystem::Usb,
         {{"serials", {std::string(WhitelistStorage::MaxFileSize - 20, 's')}}},
         false},
        {"as large as its state file",
         DeviceSubsystem::Usb,
         {{"serials", {std::string(WhitelistStorage::MaxFileSize - 21, 's')}}},
         true},
    };
    for (const Case &c : cases) {
        ListFixture f(c.subsystem);
        // A known list goes in first, so that a refusal which cleared or partly replaced it would
        // show. Its own report is cleared to leave only those of the tested call.
        const RuleList before{{{"ruleName", {"old"}}}};
        f.list.setRules(before);
        f.events.clear();
        if (c.valid) {
            EXPECT_NO_THROW(f.list.setRules({c.rule})) << c.what;
            EXPECT_EQ(f.list.rules(), RuleList{c.rule}) << c.what;
            // A second storage object on the same folder reads the file itself, not the list's
            // memory.
            EXPECT_EQ(WhitelistStorage(f.dir.path()).load(subsystemName(c.subsystem) + ".conf"), RuleList{c.rule})
                << c.what;
        } else {
            EXPECT_THROW(f.list.setRules({c.rule}), std::invalid_argument) << c.what;
            EXPECT_EQ(f.list.rules(), before) << c.what;
            EXPECT_TRUE(f.events.empty()) << c.what;
            EXPECT_EQ(WhitelistStorage(f.dir.path()).load(subsystemName(c.subsystem) + ".conf"), before) << c.what;
        }
    }
}

TEST(WhitelistValidation, WireIdsMapToKeysAndBack)
{
    // An unknown id is refused with an exception, whereas toWire below accepts unknown keys, so
    // only known keys survive the round trip.
    EXPECT_THROW(fromWire({{9, {"x"}}}), std::invalid_argument);
    const WireRule wire{{1, {"ru.app.x"}}, {3, {"08"}}};
    EXPECT_EQ(fromWire(wire), (Rule{{"appId", {"ru.app.x"}}, {"classes", {"08"}}}));
    EXPECT_EQ(toWire(fromWire(wire)), wire);
    // Keys the table does not know all map to 7; the first in key order wins.
    EXPECT_EQ(toWire(Rule{{"a", {"1"}}, {"b", {"2"}}}), (WireRule{{7, {"1"}}}));
}

TEST(WhitelistChanges, ReportThenNotifyThenSave)
{
    ListFixture f;
    f.list.setRules({{{"appId", {"ru.app.x"}}, {"classes", {"08"}}}});
    f.list.setEnabled(false);
    // Setting the same value again is not skipped: it reports and notifies once more, hence three
    // events and three changes for three calls.
    f.list.setEnabled(false);
    EXPECT_EQ(f.events, (std::vector<std::string>{"usb-whitelist-changed|INFO_LEVEL|Whitelist was changed",
                                                  "usb-whitelist-deactivated|INFO_LEVEL|",
                                                  "usb-whitelist-deactivated|INFO_LEVEL|"}));
    EXPECT_EQ(f.listener.changes, 3);
    // The file holds the rules alone; switching the list off leaves no trace in it.
    EXPECT_EQ(f.dir.read("usb.conf"), "{\n\"appId\" : \"ru.app.x\", \n\"classes\" : \"08\", \n}\n");
}

TEST(WhitelistChanges, AJournalFailureStillAppliesAndSavesRulesButKeepsTheFlag)
{
    ListFixture f(DeviceSubsystem::UsbSerial);
    f.journalDown = true;
    const RuleList rules{{{"user", {"owner"}}}};
    // The exception reaches the caller although the new rules are in force, announced and saved,
    // so a throw from setRules does not mean that nothing changed.
    EXPECT_THROW(f.list.setRules(rules), sdbus::Error);
    EXPECT_EQ(f.list.rules(), rules);
    EXPECT_EQ(f.listener.changes, 1);
    EXPECT_EQ(f.dir.read("usb-serial.conf"), "{\n\"user\" : \"owner\", \n}\n");

    // Here the failed report stops the change: the flag stays on and the listener's count stays at
    // 1.
    EXPECT_THROW(f.list.setEnabled(false), sdbus::Error);
    EXPECT_TRUE(f.list.enabled());
    EXPECT_EQ(f.listener.changes, 1);
}

TEST(WhitelistDecision, FollowsTheIndexesOfTheRules)
{
    ListFixture f;
    const FilterData storage = usbData("owner", "ru.app.x", "08");
    EXPECT_TRUE(f.list.admits(storage)) << "an enabled list without rules admits everything";

    f.list.setRules({{{"ruleName", {"only a name"}}}});
    EXPECT_FALSE(f.list.admits(storage)) << "a rule with no criteria matches nothing";

    // Rules naming neither appId nor user do not add up: class 08 passes by the second rule, and
    // class 03 is refused although the first one lists it.
    f.list.setRules({{{"classes", {"03"}}}, {{"classes", {"08"}}}});
    EXPECT_TRUE(f.list.admits(storage)) << "the last rule without a caller is in force";
    EXPECT_FALSE(f.list.admits(usbData("owner", "", "03")));

    f.list.setRules({{{"user", {"owner"}}, {"ids", {"1d6b:0002"}}}, {{"user", {"owner"}}, {"classes", {"08"}}}});
    EXPECT_TRUE(f.list.admits(storage)) << "the first rule of a user applies";
    // This device has class 08, which the owner's second rule lists, but only the first rule
    // counts and its ids differ. The guest below has no rule at all and is refused too.
    EXPECT_FALSE(f.list.admits(usbData("owner", "", "08", "abcd:0001")));
    EXPECT_FALSE(f.list.admits(usbData("guest", "", "08")));

    f.list.setRules({{{"appId", {"ru.app.x"}}, {"ids", {"1D6B:0002"}}}});
    EXPECT_FALSE(f.list.admits(storage)) << "ids compare case by case";

    f.list.setRules({});
    EXPECT_TRUE(f.list.admits(usbData("guest", "", "ff"))) << "an empty list admits everything again";
    // The list is still empty here, so a disabled list refuses even what an enabled one without
    // rules admits.
    f.list.setEnabled(false);
    EXPECT_FALSE(f.list.admits(storage));
}

TEST(WhitelistDecision, InterfaceClassesMatchThroughTheSetOfValues)
{
    Criteria storageClass{{"classes", {"08"}}};
    // The single-valued class is 00, so the criterion can match only once the set of values holds
    // 08.
    FilterData composite = usbData("", "", "00");
    EXPECT_FALSE(matchCriteria(storageClass, composite));
    composite.multiProperties["classes"] = {"03", "08"};
    EXPECT_TRUE(matchCriteria(storageClass, composite));
    EXPECT_FALSE(matchCriteria({{"user", {""}}, {"name", {""}}}, composite)) << "keys a device lacks never match";
}
