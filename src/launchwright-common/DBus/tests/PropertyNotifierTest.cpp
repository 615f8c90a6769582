/*
 * Runs a property notifier on the private session bus and checks from outside, through a
 * dbus-monitor process, which PropertiesChanged signals it sends. The fixture exports a Session
 * object at /session and attaches the notifier to it. Tests then change properties, mostly through
 * setters whose notify signals drive the notifier, and look at what the monitor printed. The
 * monitor's output accumulates during a test, so expected counts are totals since the test began.
 */
#include "DBus/PropertyNotifier.h"
#include "CommonBus.h"
#include "MessageLog.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Holds a notifying property outside Session's own class, so that a test can tell inherited
// properties from those Session declares itself.
class Base : public QObject {
    Q_OBJECT
    Q_PROPERTY(int inherited READ inherited NOTIFY inheritedChanged)
public:
    int inherited() const { return m_inherited; }
    void setInherited(int v)
    {
        m_inherited = v;
        emit inheritedChanged();
    }
signals:
    void inheritedChanged();

private:
    int m_inherited = 0;
};

// The class info supplies the interface name that the signals must carry. Of the properties
// declared here, level and name have a notify signal and quiet has none.
class Session : public Base {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "t.Session1")
    Q_PROPERTY(int level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(int quiet READ quiet)
public:
    int level() const { return m_level; }
    QString name() const { return m_name; }
    int quiet() const { return m_quiet; }
    void setLevel(int v)
    {
        // The notify signal goes out even when the value is unchanged, which leaves it to the
        // notifier to drop repeats.
        m_level = v;
        emit levelChanged();
    }
    void setName(const QString &v)
    {
        m_name = v;
        emit nameChanged();
    }
    int m_quiet = 0;
signals:
    void levelChanged();
    void nameChanged();

private:
    int m_level = 0;
    QString m_name;
};

// Lacks the interface class info that Session has, which is what the warning test needs.
class Untagged : public QObject {
    Q_OBJECT
    Q_PROPERTY(int value READ value NOTIFY valueChanged)
public:
    int value() const { return 3; }
signals:
    void valueChanged();
};

/// Watches "PropertiesChanged" signals on the bus through dbus-monitor; one block of text per signal.
class Monitor {
public:
    Monitor()
    {
        process.start("dbus-monitor", {"--address", QString::fromStdString(commonSessionBus()),
                                       "type='signal',member='PropertiesChanged'"});
        process.waitForStarted();
        // dbus-monitor's own NameAcquired signal tells that its match rule is in place.
        spinUntil([this] { return readAll().contains("NameAcquired") || output.contains("NameAcquired"); });
    }
    ~Monitor()
    {
        process.kill();
        // QProcess warns when it is destroyed while its process still runs, so the end is awaited
        // here.
        process.waitForFinished();
    }

    // Parses the whole accumulated output again on each call, so a signal that was cut off in one
    // call is found complete in a later one.
    QStringList signalsSeen()
    {
        readAll();
        QStringList blocks = output.split("\nsignal ");
        blocks.removeFirst();
        QStringList seen;
        for (const QString &block : blocks) {
            // dbus-monitor may have printed only part of the latest signal so far.
            const bool complete = block.count("array [") >= 2 && block.count('[') == block.count(']');
            // PropertiesChanged carries a dictionary of changed values and an array of invalidated
            // names. Both print as "array [", so a whole signal has two of them and every bracket
            // closed.
            if (block.contains("member=PropertiesChanged") && complete)
                seen.append(block);
        }
        return seen;
    }

private:
    QString readAll()
    {
        output += QString::fromUtf8(process.readAllStandardOutput());
        return output;
    }

    QProcess process;
    QString output;
};

class PropertyNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = commonConnection("notifier");
        connection.registerObject("/session", &session, QDBusConnection::ExportAllProperties);
        // The notifier becomes a child of session, which a later test relies on to find it with
        // findChild, and session deletes it.
        new DBus::PropertyNotifier(connection, "/session", &session);
    }

    /// Lets the queued delivery run, then one more round trip so dbus-monitor has printed it.
    QStringList deliveredSignals(int expected)
    {
        spinUntil([&] { return monitor.signalsSeen().size() >= expected; }, expected ? 10000 : 300);
        return monitor.signalsSeen();
    }

    // Constructed with the fixture, so the monitor is already listening when SetUp attaches the
    // notifier.
    Monitor monitor;
    // QDBusConnection has no default constructor; this one only holds the place until SetUp
    // assigns the real connection.
    QDBusConnection connection{QString()};
    Session session;
};

} // namespace

TEST_F(PropertyNotifierTest, SendsChangesOfOneLoopTurnInOneSignal)
{
    // Three notify signals are emitted without a return to the event loop. Level passes through 1
    // to 2, and only 2 may reach the bus, together with name.
    session.setLevel(1);
    session.setLevel(2);
    session.setName("n");
    const QStringList seen = deliveredSignals(1);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen.first().contains("path=/session")) << seen.first().toStdString();
    EXPECT_TRUE(seen.first().contains(R"(string "t.Session1")"));
    EXPECT_TRUE(seen.first().contains(R"(string "level")"));
    EXPECT_TRUE(seen.first().contains("int32 2"));
    EXPECT_FALSE(seen.first().contains("int32 1"));
    EXPECT_TRUE(seen.first().contains(R"(string "name")"));
}

TEST_F(PropertyNotifierTest, ReportsOnlyValuesThatDifferFromTheLastSent)
{
    // Makes 5 the last sent level, against which the later changes are compared.
    session.setLevel(5);
    ASSERT_EQ(deliveredSignals(1).size(), 1);

    session.setLevel(6);
    session.setLevel(5);     // back to the value last sent before delivery
    session.setInherited(9); // inherited properties are not watched
    session.m_quiet = 4;     // no notify signal
    EXPECT_EQ(deliveredSignals(0).size(), 1);

    session.setName(""); // never sent before: reported even with its starting value
    const QStringList seen = deliveredSignals(2);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen.last().contains(R"(string "name")"));
    EXPECT_FALSE(seen.last().contains(R"(string "level")"));
}

TEST_F(PropertyNotifierTest, SendsRequestedPropertiesAtOnce)
{
    // With no notify signal for quiet, the explicit request below is what brings the value 4 to
    // the bus.
    session.m_quiet = 4;
    auto *notifier = session.findChild<DBus::PropertyNotifier *>();
    notifier->notifyPropertiesChanged({"quiet"});
    const QStringList seen = deliveredSignals(1);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen.first().contains(R"(string "quiet")"));
    EXPECT_TRUE(seen.first().contains("int32 4"));
}

TEST(PropertyNotifierTagTest, WarnsAboutAClassWithoutInterfaceTag)
{
    // The log has to exist before the notifier is created, because the warning is expected during
    // construction.
    MessageLog log;
    Untagged object;
    new DBus::PropertyNotifier(commonConnection("untagged"), "/untagged", &object);
    EXPECT_TRUE(log.contains("Missing D_Bus interface tag on class"));
}

#include "PropertyNotifierTest.moc"
