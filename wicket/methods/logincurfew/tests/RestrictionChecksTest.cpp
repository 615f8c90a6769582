/*
 * Drives a MethodLoginCurfew with a clock the tests set and checks the code it gives for a user,
 * which is 0 when login is allowed. evaluate() moves the clock, writes options and reads
 * "user-locked"; that read makes the method run its checks, store the code and arm timers for the
 * next re-check. The table and weekday tests inspect the armed timers instead of waiting for them,
 * while one test lets real time run until a timer fires. Calls to the daemon are read back from a
 * shared record.
 */
#include "methodlogincurfew.h"

#include "support/ScopedEnv.h"
#include "support/qt/SpinUntil.h"

#include <QElapsedTimer>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <time.h>

namespace {

constexpr uint Uid = 100000;
constexpr qint64 HourMs = 3600000;

// The text has no offset, so Qt reads it as local time; the daylight-saving test relies on this.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// A method whose clock the test sets; every test starts from an empty option store and record.
class CurfewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibWicketd::BaseHandler::clearStore();
        LibWicketd::CallRecorder::clear();
        method = std::make_unique<MethodLoginCurfew>([this] { return clock(); });
    }
    void TearDown() override { LibWicketd::BaseHandler::clearStore(); }

    QDateTime clock() const { return now; }

    // Options of earlier calls stay stored, so an empty map asks again about the same options at
    // another time.
    int evaluate(const QDateTime &when, const QVariantMap &options)
    {
        now = when;
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            method->setOptionInternal(Uid, it.key(), it.value());
        return method->getOption(Uid, QStringLiteral("user-locked")).toInt();
    }

    // Timers are found as children of the method, and stopped ones are left out. Sorting makes the
    // list independent of the order of creation.
    QList<qint64> activeTimers() const
    {
        QList<qint64> intervals;
        for (QTimer *timer : method->findChildren<QTimer *>())
            if (timer->isActive())
                intervals << timer->interval();
        std::sort(intervals.begin(), intervals.end());
        return intervals;
    }

    QDateTime now = at("2026-12-15T12:00:00.000"); // a Tuesday
    std::unique_ptr<MethodLoginCurfew> method;
};

struct CheckCase {
    const char *name;
    const char *now;
    QVariantMap options;
    int code;
    QList<qint64> timers; // active re-check timers after the evaluation, in milliseconds
};

const QString Days = QStringLiteral("login-schedule-days");
const QString Window = QStringLiteral("login-schedule-time");
const QString Ttl = QStringLiteral("ttl");

// The timers lead to a coming window edge or to midnight: at 19:00 the window opens again at
// 09:00, 14 hours on, and at 23:00 an overnight window closes at 06:00, 7 hours on. Malformed
// values get a code but no timer, as waiting cannot cure them.
const CheckCase checkCases[] = {
    {"locks come before an expired lifetime",
     "2026-12-15T12:00:00.000",
     {{QStringLiteral("login-locked"), true}, {Ttl, QStringLiteral("2020.01.01")}},
     8,
     {}},
    {"lifetime holds all of its last day", "2031-12-31T23:59:59.999", {{Ttl, QStringLiteral("2031.12.31")}}, 0, {}},
    {"lifetime ends the next day", "2032-01-01T00:00:00.000", {{Ttl, QStringLiteral("2031.12.31")}}, 2, {}},
    {"lifetime in another date format", "2026-12-15T12:00:00.000", {{Ttl, QStringLiteral("31.12.2031")}}, 1, {}},
    {"empty lifetime is unlimited", "2026-12-15T12:00:00.000", {{Ttl, QString()}}, 0, {}},
    {"weekday missing", "2026-12-15T12:00:00.000", {{Days, QStringLiteral("Mo,We")}}, 4, {12 * HourMs}},
    {"weekday present, midnight re-check",
     "2026-12-16T12:00:00.000",
     {{Days, QStringLiteral("Mo,We")}},
     0,
     {12 * HourMs}},
    {"all tags without separators", "2026-12-15T12:00:00.000", {{Days, QStringLiteral("MoTuWeThFrSaSu")}}, 0, {}},
    {"tags are case-sensitive", "2026-12-15T12:00:00.000", {{Days, QStringLiteral("mo,tu")}}, 4, {12 * HourMs}},
    {"window end is inclusive", "2026-12-15T18:00:00.000", {{Window, QStringLiteral("09:00-18:00")}}, 0, {15 * HourMs}},
    {"just after the window",
     "2026-12-15T18:00:30.000",
     {{Window, QStringLiteral("09:00-18:00")}},
     7,
     {15 * HourMs - 30000}},
    {"before the window", "2026-12-15T08:00:00.000", {{Window, QStringLiteral("09:00-18:00")}}, 7, {HourMs}},
    {"after the window", "2026-12-15T19:00:00.000", {{Window, QStringLiteral("09:00-18:00")}}, 7, {14 * HourMs}},
    {"overnight window, evening",
     "2026-12-15T23:00:00.000",
     {{Window, QStringLiteral("22:00-06:00")}},
     0,
     {7 * HourMs}},
    {"overnight window, morning", "2026-12-15T05:59:00.000", {{Window, QStringLiteral("22:00-06:00")}}, 0, {60000}},
    {"overnight window, noon", "2026-12-15T12:00:00.000", {{Window, QStringLiteral("22:00-06:00")}}, 7, {10 * HourMs}},
    {"empty window", "2026-12-15T12:00:00.000", {{Window, QStringLiteral("08:00-08:00")}}, 7, {20 * HourMs}},
    {"no window", "2026-12-15T12:00:00.000", {{Window, QString()}}, 5, {}},
    {"three parts", "2026-12-15T12:00:00.000", {{Window, QStringLiteral("09:00-12:00-13:00")}}, 5, {}},
    {"hour out of range", "2026-12-15T12:00:00.000", {{Window, QStringLiteral("09:00-25:00")}}, 6, {}},
    {"minute out of range", "2026-12-15T12:00:00.000", {{Window, QStringLiteral("09:60-10:00")}}, 6, {}},
    {"no restriction", "2026-12-15T12:00:00.000", {{Window, QStringLiteral("00:00-00:00")}}, 0, {}},
};

TEST_F(CurfewFixture, EvaluatesRestrictionsInOrder)
{
    for (const CheckCase &check : checkCases) {
        SCOPED_TRACE(check.name);
        LibWicketd::BaseHandler::clearStore();
        // A new object for each row also drops the timers of the row before, which would otherwise
        // show up in activeTimers().
        method = std::make_unique<MethodLoginCurfew>([this] { return clock(); });
        EXPECT_EQ(evaluate(at(check.now), check.options), check.code);
        EXPECT_EQ(activeTimers(), check.timers);
        // getOptionInternal reads the stored code without a new evaluation, which shows that the
        // evaluation saved its result.
        EXPECT_EQ(method->getOptionInternal(Uid, QStringLiteral("user-locked")).toInt(), check.code);
    }
}

TEST_F(CurfewFixture, TemporaryLockEndsAtItsSecond)
{
    const QDateTime start = at("2026-12-15T12:00:00.000");
    const QString key = QStringLiteral("login-temporarily-locked");
    // The stored value is the first free second: 59 seconds in, the code is still 9, and at 60 it
    // is 0.
    EXPECT_EQ(evaluate(start, {{key, start.toSecsSinceEpoch() + 60}}), 9);
    EXPECT_EQ(evaluate(start.addSecs(59), {}), 9);
    EXPECT_EQ(evaluate(start.addSecs(60), {}), 0);
}

TEST_F(CurfewFixture, AllWeekdaysStopTheMidnightRecheck)
{
    EXPECT_EQ(evaluate(now, {{Days, QStringLiteral("Mo,Tu")}}), 0);
    // From Tuesday noon it is 12 hours to midnight, when the weekday changes. With all seven days
    // no midnight can change the answer, so the running timer has to be stopped on the same
    // object.
    EXPECT_EQ(activeTimers(), QList<qint64>{12 * HourMs});
    EXPECT_EQ(evaluate(now, {{Days, QStringLiteral("Mo,Tu,We,Th,Fr,Sa,Su")}}), 0);
    EXPECT_TRUE(activeTimers().isEmpty());
}

TEST_F(CurfewFixture, AuthenticateReportsTheCode)
{
    now = at("2026-12-15T20:00:00.000");
    method->setOptionInternal(Uid, Window, QStringLiteral("09:00-18:00"));
    method->authenticate(Uid, {});
    // At 20:00 the first window is over and the second, to 21:00, is still open, so the same clock
    // gives a refusal and then a success.
    method->setOptionInternal(Uid, Window, QStringLiteral("09:00-21:00"));
    method->authenticate(Uid, {});

    const auto calls = LibWicketd::CallRecorder::calls();
    QStringList names;
    for (const auto &call : calls)
        names << call.name;
    EXPECT_EQ(names, (QStringList{"finish", "succeed"}));
    EXPECT_EQ(calls.at(0).args, (QVariantList{false, LibWicketd::resultCodeParams(7)}));
    EXPECT_EQ(LibWicketd::CallRecorder::calls().size(), 2);
    EXPECT_EQ(method->getErrorMessage(7), "TimeLocked");
    // A number past the last code gives an empty string.
    EXPECT_EQ(method->getErrorMessage(10), "");
}

TEST_F(CurfewFixture, RecheckAtTheBoundaryTellsTheDaemon)
{
    // The clock runs in real time from 100 ms before the window opens.
    QElapsedTimer elapsed;
    elapsed.start();
    const QDateTime start = at("2026-12-15T08:59:59.900");
    method = std::make_unique<MethodLoginCurfew>([&] { return start.addMSecs(elapsed.elapsed()); });
    method->setOptionInternal(Uid, Window, QStringLiteral("09:00-18:00"));

    EXPECT_EQ(method->getOption(Uid, QStringLiteral("user-locked")).toInt(), 7);
    EXPECT_EQ(LibWicketd::CallRecorder::names(), QStringList{"restartAuth"});
    // Nothing asks for the option again here, so the second call has to come from the method's
    // timer; the wait gives it the chance to fire.
    ASSERT_TRUE(spinUntil([] { return LibWicketd::CallRecorder::names().size() == 2; }));
    EXPECT_EQ(LibWicketd::CallRecorder::names(), (QStringList{"restartAuth", "succeed"}));
    EXPECT_EQ(method->getOptionInternal(Uid, QStringLiteral("user-locked")).toInt(), 0);
}

TEST_F(CurfewFixture, RecheckFollowsTheWallClockAcrossDaylightSaving)
{
    if (!QTimeZone(QByteArrayLiteral("Europe/Berlin")).isValid())
        GTEST_SKIP() << "no time zone data for Europe/Berlin";
    int code = -1;
    QList<qint64> timers;
    {
        TestSupport::ScopedEnv zone("TZ", std::string("Europe/Berlin"));
        tzset();
        // Clocks go forward from 02:00 to 03:00 that night: 04:00 is two hours after 01:00.
        code = evaluate(at("2026-03-29T01:00:00.000"), {{Window, QStringLiteral("22:00-04:00")}});
        timers = activeTimers();
        // Destroyed while the zone still applies, so no timer of this method is left when the old
        // one returns.
        method.reset();
    }
    // The C library keeps its own copy of the zone, so it has to read TZ again once the variable
    // is restored.
    tzset();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(timers, QList<qint64>{2 * HourMs});
}

} // namespace
