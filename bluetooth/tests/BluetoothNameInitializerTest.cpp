/*
 * Checks, against the BlueZ mock and a dconf store, that an adapter without an alias gets the
 * model name and that a stored flag then stops any further naming. The model name comes from an
 * environment variable that the fixture holds. The tests keep the initializer in a QPointer, which
 * shows when it has deleted itself.
 */
#include "BluetoothNameInitializer.h"
#include "BluezSession.h"
#include "SharedBluezManager.h"

#include "support/ScopedEnv.h"
#include "support/qt/SpinUntil.h"

#include <BluezQt/Adapter>
#include <BluezQt/Manager>
#include <QPointer>
#include <gtest/gtest.h>

namespace BluetoothTests {
namespace {

class BluetoothNameInitializerTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_session.startBluez();
        // The session object is shared between tests, so a flag written by an earlier one would
        // otherwise still be set here.
        m_session.dconf().dconf({"reset", BluetoothNameInitializer::FlagKey});
    }
    void TearDown() override { m_session.stopBluez(); }

    std::string flag() { return m_session.dconf().dconf({"read", BluetoothNameInitializer::FlagKey}); }
    QString alias(const QString &adapter)
    {
        return m_session.property(QStringLiteral("/org/bluez/") + adapter, AdapterInterface, QStringLiteral("Alias"))
            .toString();
    }

    BluezSession &m_session = BluezSession::get();
    TestSupport::ScopedEnv m_model{"SWUCOMMON_MODEL_NAME", "Talvor Phone X"};
};

TEST_F(BluetoothNameInitializerTest, NamesAnUnnamedAdapterOnce)
{
    m_session.addAdapter(QStringLiteral("hci0"), QString());
    const BluezQt::ManagerPtr manager = sharedBluezManager();
    QPointer<BluetoothNameInitializer> initializer = new BluetoothNameInitializer(manager);

    ASSERT_TRUE(spinUntil([&] { return alias(QStringLiteral("hci0")) == QStringLiteral("Talvor Phone X"); }));
    // dconf prints a value followed by a newline and prints nothing for an unset key, hence the
    // empty string expected in the next test.
    EXPECT_EQ(flag(), "true\n");
    EXPECT_TRUE(spinUntil([&] {
        // Processing events may leave a deleteLater() pending, so deferred deletions are sent
        // explicitly before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return initializer.isNull();
    }));
}

TEST_F(BluetoothNameInitializerTest, LeavesNamedAdaptersAloneAndNamesALaterUnnamedOne)
{
    m_session.addAdapter(QStringLiteral("hci0"), QStringLiteral("Laptop"));
    const BluezQt::ManagerPtr manager = sharedBluezManager();
    QPointer<BluetoothNameInitializer> initializer = new BluetoothNameInitializer(manager);
    ASSERT_TRUE(spinUntil([&] { return !manager->usableAdapter().isNull(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(alias(QStringLiteral("hci0")), QStringLiteral("Laptop"));
    EXPECT_EQ(flag(), "");

    // The named adapter goes; an unnamed one becomes the usable adapter.
    m_session.removeAdapter(QStringLiteral("hci0"));
    m_session.addAdapter(QStringLiteral("hci1"), QString());
    ASSERT_TRUE(spinUntil([&] { return alias(QStringLiteral("hci1")) == QStringLiteral("Talvor Phone X"); }));
    EXPECT_EQ(flag(), "true\n");
    // If the initializer has already deleted itself, the QPointer is null and this delete does
    // nothing.
    delete initializer;
}

TEST_F(BluetoothNameInitializerTest, DoesNothingOnceTheFlagIsSet)
{
    m_session.dconf().dconf({"write", BluetoothNameInitializer::FlagKey, "true"});
    const BluezQt::ManagerPtr manager = sharedBluezManager();
    QPointer<BluetoothNameInitializer> initializer = new BluetoothNameInitializer(manager);
    // The initializer must be gone before the unnamed adapter appears; the empty alias below then
    // shows that nobody named it.
    ASSERT_TRUE(spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return initializer.isNull();
    }));

    m_session.addAdapter(QStringLiteral("hci0"), QString());
    ASSERT_TRUE(spinUntil([&] { return !manager->usableAdapter().isNull(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(alias(QStringLiteral("hci0")), QString());
}

} // namespace
} // namespace BluetoothTests
