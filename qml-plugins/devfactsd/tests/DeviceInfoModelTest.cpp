/*
 * Checks the model against a scripted service whose replies are given as JSON, comparing rows,
 * values, signals and the number of service calls. A test that needs the service starts it before
 * building the model, because the constructor already fetches everything. After a D-Bus signal,
 * spinUntil() waits for a visible effect before anything is compared. The specification-file tests
 * work on an overlay of /etc and are skipped without root or where the overlay is refused.
 */
#include "DeviceInfoSession.h"
#include "support/OverlayMounts.h"
#include "support/qt/SpinUntil.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace DevfactsdTests;
using Model = DeviceInfoModel;

namespace {

// A device as the service reports it: a card of 29 GiB, two SIM cards, unrounded figures.
const char *const CardStorage =
    R"({"bytesTotal": 31138512896, "bytesUsed": 10, "bytesAvailable": 20, "mounted": true,
        "deviceLabel": "card", "countMountedPartitions": 1})";

std::string deviceConfig(const std::string &externalStorage = std::string("{\"reply\": ") + CardStorage + "}")
{
    return R"({"osType": 2, "isOsCertified": true, "methods": {
        "getInternalStorageInfo": {"reply": {"bytesTotal": 60129542144, "bytesUsed": 1000, "bytesAvailable": 2000,
                                             "filesystemType": "ext4", "deviceLabel": "root"}},
        "getInternalUserPartitionInfo": {"reply": {"bytesTotal": 5000, "bytesUsed": 100, "bytesAvailable": 4900,
                                                   "filesystemType": "ext4", "deviceLabel": "home"}},
        "getExternalStorageInfo": )" +
           externalStorage + R"(,
        "getMaxCpuClockSpeed": {"reply": 1804}, "getNumberCpuCores": {"reply": 8}, "getCpuModel": {"reply": "Octa"},
        "getMaxCpuCoresClockSpeed": {"reply": [1804, 2049]}, "getRamTotalSize": {"reply": 3865470566},
        "getScreenResolution": {"reply": "1080x2340"}, "getMainCameraResolution": {"reply": 12.5},
        "getFrontalCameraResolution": {"reply": 8.0}, "hasBluetooth": {"reply": true}, "hasWlan": {"reply": true},
        "hasGNSS": {"reply": false}, "hasNFC": {"reply": true},
        "getSimCardsInfo": {"reply": [
            {"simName": "A", "operatorName": "X", "preferredDataTransfer": true, "preferredVoiceCall": true},
            {"simName": "B", "operatorName": "Y", "preferredDataTransfer": false, "preferredVoiceCall": false}]}}})";
}

// A row outside the list gives an invalid index and so an invalid variant, which makes a
// comparison fail instead of reading past the end.
QVariant value(const Model &model, int row)
{
    return model.data(model.index(row), Model::ValueRole);
}

quint64 typeAt(const Model &model, int row)
{
    return model.data(model.index(row), Model::TypeRole).toULongLong();
}

// Compares the whole number, not shared bits, as the system type rows have bits in common with the
// user partition's rows. The -1 for an absent type becomes an invalid variant in valueOf().
int rowOf(const Model &model, Model::InfoType type)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (typeAt(model, row) == quint64(type))
            return row;
    return -1;
}

QVariant valueOf(const Model &model, Model::InfoType type)
{
    return value(model, rowOf(model, type));
}

// Counts the recorded calls of one method. The tests use it to show that a signal led to a fresh
// read, or that the model did not ask at all.
int calls(const TestSupport::StandIn &service, const std::string &member)
{
    int count = 0;
    for (const auto &record : service.records())
        count += record.at("member").as_string() == member;
    return count;
}

/// Row signals of a model, with the model tester checking every change it announces; its findings
/// fail the test when the watch ends.
struct Watch {
    // In Warning mode the tester only logs what it finds, so a broken model would pass unnoticed
    // without the check in the destructor. Create the watch after the model is built and before
    // the change to be observed.
    explicit Watch(Model &model)
        : catcher()
        , tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning)
        , inserted(&model, &Model::rowsInserted)
        , removed(&model, &Model::rowsRemoved)
        , moved(&model, &Model::rowsMoved)
        , changed(&model, &Model::dataChanged)
        , count(&model, &Model::countChanged)
    {
    }
    ~Watch()
    {
        // The tester starts its findings with "FAIL!"; other messages, such as the model's own
        // size warnings, are let through.
        for (const QString &message : MessageCatcher::messages)
            EXPECT_FALSE(message.startsWith(QLatin1String("FAIL!"))) << message.toStdString();
    }
    // Members are initialised in the order of declaration, so the catcher must stay ahead of the
    // tester to receive what the tester logs while it is constructed.
    MessageCatcher catcher;
    QAbstractItemModelTester tester;
    QSignalSpy inserted, removed, moved, changed, count;
};

class DeviceInfoModelTest : public testing::Test {
protected:
    // The session is obtained before the test body runs, and so before a model opens its bus
    // connections.
    void SetUp() override { DeviceInfoSession::get(); }
    const DeviceInfoSession &session() const { return DeviceInfoSession::get(); }
};

} // namespace

// Covers the full list with all types selected: the order of the rows, the rounding of the
// service's figures, and a refresh that changes nothing.
TEST_F(DeviceInfoModelTest, ListsEveryGroupInOrderWithTheServiceFiguresRounded)
{
    const auto service = session().startService(deviceConfig());
    Model model;
    // The groups follow the order in which update() joins them. Within a group the order is not
    // numeric: the mounted row comes before the label, and the voice SIM before the data SIM.
    const QList<quint64> expected = {Model::InternalStorageBytesTotal,
                                     Model::InternalStorageBytesUsed,
                                     Model::InternalStorageBytesAvailable,
                                     Model::InternalStorageFsType,
                                     Model::InternalStorageDeviceLabel,
                                     Model::InternalUserPartitionBytesTotal,
                                     Model::InternalUserPartitionBytesUsed,
                                     Model::InternalUserPartitionBytesAvailable,
                                     Model::InternalUserPartitionFsType,
                                     Model::InternalUserPartitionDeviceLabel,
                                     Model::ExternalStorageBytesTotal,
                                     Model::ExternalStorageBytesUsed,
                                     Model::ExternalStorageBytesAvailable,
                                     Model::ExternalStorageMounted,
                                     Model::ExternalStorageDeviceLabel,
                                     Model::ExternalCountMountedPartitions,
                                     Model::FeatureCpuClockSpeed,
                                     Model::FeatureCpuCores,
                                     Model::FeatureCpuModel,
                                     Model::FeatureOsType,
                                     Model::FeatureIsOsCertified,
                                     Model::FeatureMaxCpuCoresClockSpeed,
                                     Model::FeatureRAM,
                                     Model::FeatureDisplay,
                                     Model::FeatureMainCamera,
                                     Model::FeatureFrontalCamera,
                                     Model::FeatureBluetooth,
                                     Model::FeatureWLAN,
                                     Model::FeatureGNSS,
                                     Model::FeatureNFC,
                                     Model::SimSlotNames,
                                     Model::PreferredVoiceCallSim,
                                     Model::PreferredDataTransferSim};
    QList<quint64> types;
    for (int row = 0; row < model.rowCount(); ++row) {
        types.append(typeAt(model, row));
        EXPECT_TRUE(model.data(model.index(row), Model::DetailsRole).toMap().isEmpty()) << row;
    }
    EXPECT_EQ(types, expected);

    // 56 GiB is not a power of two, so it goes up to the next drive step, 64 GiB.
    EXPECT_EQ(value(model, 0), QVariant::fromValue<quint64>(64 * GiB));
    EXPECT_EQ(value(model, 5), QVariant::fromValue<quint64>(5000)); // the user partition is not rounded
    // The card's 29 GiB goes up to 32 GiB, while the used bytes in the next row stay as reported.
    EXPECT_EQ(value(model, 10), QVariant::fromValue<quint64>(32 * GiB));
    EXPECT_EQ(value(model, 11), QVariant::fromValue<quint64>(10));
    // 1804 is rounded down to 1800; in the list below, 2049 has the remainder 49 and becomes 2099
    // / 100 * 100 = 2000.
    EXPECT_EQ(valueOf(model, Model::FeatureCpuClockSpeed), QVariant::fromValue<quint32>(1800));
    EXPECT_EQ(valueOf(model, Model::FeatureMaxCpuCoresClockSpeed), (QVariantList{1800u, 2000u}));
    // Memory has steps of one GiB, so about 3.6 GiB becomes 4 GiB.
    EXPECT_EQ(valueOf(model, Model::FeatureRAM), QVariant::fromValue<quint64>(4 * GiB));
    EXPECT_EQ(valueOf(model, Model::FeatureOsType), QVariant::fromValue<quint32>(2));
    EXPECT_EQ(valueOf(model, Model::FeatureIsOsCertified), QVariant(true));
    EXPECT_EQ(valueOf(model, Model::FeatureMainCamera), QVariant(12.5));
    EXPECT_EQ(valueOf(model, Model::FeatureGNSS), QVariant(false));
    // Each card is shown as its name and operator, and the cards are joined by a comma. The two
    // preferred rows name only the card whose flag is set, here the first.
    EXPECT_EQ(valueOf(model, Model::SimSlotNames), QVariant(QStringLiteral("A | X, B | Y")));
    EXPECT_EQ(valueOf(model, Model::PreferredVoiceCallSim), QVariant(QStringLiteral("A")));
    EXPECT_EQ(valueOf(model, Model::PreferredDataTransferSim), QVariant(QStringLiteral("A")));

    // Out of range rows and unknown roles answer nothing.
    EXPECT_FALSE(model.data(model.index(-1), Model::ValueRole).isValid());
    EXPECT_FALSE(model.data(model.index(model.rowCount()), Model::ValueRole).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());

    // Reading everything again with nothing changed resets the model but announces no row or count.
    Watch watch(model);
    // The watch does not record resets, so this spy shows that refresh() really ran; without it,
    // the zero counts below would also hold for a call that did nothing.
    QSignalSpy reset(&model, &Model::modelReset);
    model.refresh();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(watch.inserted.count() + watch.removed.count() + watch.moved.count(), 0);
    EXPECT_EQ(watch.count.count(), 0);
    EXPECT_EQ(model.rowCount(), expected.size());
}

// The constructor takes the first scripted reply, the first storage signal the second, and the
// second storage signal the third, so the number of signals sent must match the script.
TEST_F(DeviceInfoModelTest, ServiceChangesUpdateOnlyTheRowsThatDiffer)
{
    // The card is there, then again the same, then gone.
    const auto service = session().startService(deviceConfig(std::string("[{\"reply\": ") + CardStorage +
                                                             "}, {\"reply\": " + CardStorage +
                                                             "}, {\"reply\": {\"bytesTotal\": 31138512896}}]"));
    Model model;
    Watch watch(model);

    // An unchanged card: no row signal. The camera signal after it shows that the storage signal was handled.
    session().control(QStringLiteral("externalStorageChanged"));
    session().control(QStringLiteral("cameraEnabledChanged"), {false});
    // Two changes are expected, one for each camera row.
    ASSERT_TRUE(spinUntil([&] { return watch.changed.count() == 2; }));
    // One call came from the constructor and one from the signal: the model did ask again and
    // found equal rows.
    EXPECT_EQ(calls(*service, "getExternalStorageInfo"), 2);
    EXPECT_EQ(watch.inserted.count() + watch.removed.count() + watch.moved.count() + watch.count.count(), 0);
    EXPECT_EQ(valueOf(model, Model::FeatureMainCamera), QVariant(-1));
    EXPECT_EQ(valueOf(model, Model::FeatureFrontalCamera), QVariant(-1));
    for (const QList<QVariant> &signal : watch.changed)
        EXPECT_EQ(signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row());

    // The card goes: its rows are replaced by insertion and removal, and the camera rows come back
    // from the feature list.
    session().control(QStringLiteral("externalStorageChanged"));
    // The third reply still has a total but no mounted flag, and the row shows -1 instead of the
    // rounded size.
    ASSERT_TRUE(spinUntil([&] { return valueOf(model, Model::ExternalStorageBytesTotal) == QVariant(-1); }));
    EXPECT_GT(watch.inserted.count(), 0);
    EXPECT_GT(watch.removed.count(), 0);
    // The card's rows are replaced by as many new ones, so the number of rows is the same before
    // and after.
    EXPECT_EQ(watch.count.count(), 0);
    // The camera values also return as inserted rows, not as changed data. The signal had put -1
    // into the shown rows only, so laying out the stored feature list again restores 12.5 and 8.0.
    EXPECT_EQ(watch.changed.count(), 2);
    EXPECT_EQ(valueOf(model, Model::ExternalStorageBytesUsed), QVariant::fromValue<quint64>(0));
    EXPECT_EQ(valueOf(model, Model::ExternalStorageMounted), QVariant(false));
    EXPECT_EQ(valueOf(model, Model::FeatureMainCamera), QVariant(12.5));
    EXPECT_EQ(valueOf(model, Model::FeatureFrontalCamera), QVariant(8.0));
}

// Narrows the selection step by step, looking at the rows that remain, the signals sent, and
// whether SIM signals still reach the service.
TEST_F(DeviceInfoModelTest, InfoTypesSelectRowsAndSimSignalsOnlyWhileSimIsShown)
{
    const auto service = session().startService(deviceConfig());
    Model model;
    QSignalSpy typesChanged(&model, &Model::infoTypesChanged);
    QSignalSpy countChanged(&model, &Model::countChanged);

    // The key is the type's number in decimal: FeatureRAM is 0x400, hence "1024".
    EXPECT_EQ(model.getInfoData(Model::FeatureRAM),
              (QVariantMap{{QStringLiteral("1024"), QVariant::fromValue<quint64>(4 * GiB)}}));

    // Any is the selection a new model starts with, so setting it again must not announce a
    // change.
    model.setInfoTypes(Model::Any);
    EXPECT_EQ(typesChanged.count(), 0);

    // The system type rows share bits with the user partition.
    model.setInfoTypes(Model::InternalUserPartition);
    // Five partition rows and two system rows: 0x60000000 and 0x50000000 both lie within the
    // partition's mask, 0x7C000000.
    EXPECT_EQ(model.rowCount(), 7);
    EXPECT_EQ(typesChanged.count(), 1);
    EXPECT_EQ(countChanged.count(), 1);
    // 0x60000000 shares a bit with the file-system row, the label row and both system rows. The
    // map sorts its keys as text, which is why "536870912" comes last.
    EXPECT_EQ(model.getInfoData(Model::FeatureOsType).keys(),
              (QStringList{QStringLiteral("1073741824"), QStringLiteral("1342177280"), QStringLiteral("1610612736"),
                           QStringLiteral("536870912")}));
    // The memory row left with the earlier selection, and getInfoData() looks only at the current
    // rows, so nothing is found.
    EXPECT_TRUE(model.getInfoData(Model::FeatureRAM).isEmpty());

    model.setInfoTypes(Model::SIM);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(typeAt(model, 0), quint64(Model::SimSlotNames));

    // SIM signals are followed only while SIM kinds are shown.
    const int before = calls(*service, "getSimCardsInfo");
    session().control(QStringLiteral("simCardsEnabledChanged"));
    session().control(QStringLiteral("preferredVoiceCallSimChanged"));
    ASSERT_TRUE(spinUntil([&] { return calls(*service, "getSimCardsInfo") == before + 2; }));

    model.setInfoTypes(Model::Features);
    Watch watch(model);
    // The camera signal is sent after the SIM signal and serves as the marker: once both camera
    // rows have changed, the SIM signal has been handled too, and an unchanged count proves that
    // it was ignored.
    const int shown = calls(*service, "getSimCardsInfo");
    session().control(QStringLiteral("simCardsEnabledChanged"));
    session().control(QStringLiteral("cameraEnabledChanged"), {false});
    ASSERT_TRUE(spinUntil([&] { return watch.changed.count() == 2; }));
    EXPECT_EQ(calls(*service, "getSimCardsInfo"), shown);
}

// Builds the model with no service running: construction must not hang, and the rows must hold
// empty values of the right type.
TEST_F(DeviceInfoModelTest, WithoutTheServiceEveryValueIsEmptyAtOnce)
{
    MessageCatcher catcher;
    QElapsedTimer timer;
    timer.start();
    Model model;
    // The limit in milliseconds lies far below D-Bus's usual timeout of 25 seconds, so a single
    // call waiting for it would fail the test.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(model.rowCount(), 31); // only the empty slot-names row of the SIM group
    // A failed call reads as size 0, which is below the first step of 1024; it is logged and
    // returned unchanged. The upper bound in the message is 1024 times 2^40.
    EXPECT_EQ(valueOf(model, Model::InternalStorageBytesTotal), QVariant::fromValue<quint64>(0));
    EXPECT_TRUE(MessageCatcher::messages.contains(
        QStringLiteral("The resulting size 0 is out of range [1024 ; 1125899906842624]")));
    EXPECT_EQ(valueOf(model, Model::ExternalStorageBytesTotal), QVariant(-1));
    EXPECT_EQ(valueOf(model, Model::FeatureCpuModel).toString(), QString());
    // An invalid variant also converts to an empty string, so the type is checked separately to
    // show that the row holds a real, empty text.
    EXPECT_EQ(valueOf(model, Model::FeatureCpuModel).userType(), QMetaType::QString);
    EXPECT_EQ(valueOf(model, Model::FeatureIsOsCertified), QVariant(false));
    EXPECT_EQ(valueOf(model, Model::FeatureOsType), QVariant::fromValue<quint32>(0));
    EXPECT_EQ(valueOf(model, Model::FeatureMaxCpuCoresClockSpeed), QVariant(QVariantList()));
    EXPECT_EQ(valueOf(model, Model::SimSlotNames), QVariant(QString()));
}

// Covers two ways to fail: single calls that answer with an error while others succeed, and a
// service that stops while the model is in use.
TEST_F(DeviceInfoModelTest, ErrorRepliesAndAStoppedServiceGiveEmptyValues)
{
    auto service = session().startService(R"({"methods": {
        "getCpuModel": {"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": "no processor"}},
        "getSimCardsInfo": {"error": {"name": "org.freedesktop.DBus.Error.Failed"}},
        "getExternalStorageInfo": {"reply": {"bytesTotal": 31138512896, "mounted": true}},
        "hasNFC": {"reply": true}}})");
    Model model;
    // The error's message is no value.
    EXPECT_EQ(valueOf(model, Model::FeatureCpuModel), QVariant(QString()));
    EXPECT_EQ(valueOf(model, Model::SimSlotNames), QVariant(QString()));
    // A reply with only a total and the mounted flag is enough for a card: 29 GiB is again shown
    // as 32 GiB.
    EXPECT_EQ(valueOf(model, Model::ExternalStorageBytesTotal), QVariant::fromValue<quint64>(32 * GiB));
    EXPECT_EQ(valueOf(model, Model::FeatureNFC), QVariant(true));

    service->stop();
    QElapsedTimer timer;
    timer.start();
    // The refresh must replace the earlier values by empty ones rather than keep them, and the
    // card's total turns to -1.
    model.refresh();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(model.rowCount(), 31);
    EXPECT_EQ(valueOf(model, Model::ExternalStorageBytesTotal), QVariant(-1));
    EXPECT_EQ(valueOf(model, Model::FeatureNFC), QVariant(false));
}

// Loads the type through the QML import instead of the C++ class, which covers its registration,
// the flags property and the role names.
TEST_F(DeviceInfoModelTest, ImportsFromQml)
{
    const auto service = session().startService(deviceConfig());
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(DEVFACTSD_TEST_QML_DIR));
    QQmlComponent component(&engine);
    component.setData("import ru.zyl.devfactsd 1.0\nDeviceInfoModel { infoTypes: DeviceInfoModel.SIM }", QUrl());
    // create() hands the object to the caller, so the pointer owns it. It is declared after the
    // engine and is therefore destroyed before it.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // The selection made in QML leaves the three SIM rows.
    EXPECT_EQ(object->property("count").toInt(), 3);
    const auto *model = qobject_cast<QAbstractListModel *>(object.get());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->roleNames().value(Model::ValueRole), QByteArray("value"));
    EXPECT_EQ(model->data(model->index(0), Model::ValueRole), QVariant(QStringLiteral("A | X, B | Y")));
}

// The specification file is read from /etc, laid out in a mount namespace of the test's own.
class SpecificationFileTest : public DeviceInfoModelTest {
protected:
    void SetUp() override
    {
        DeviceInfoModelTest::SetUp();
        // Both skips come before the first write, so that a test without its overlay never touches
        // the machine's real /etc.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a mount namespace over /etc";
        const std::string refused = mounts.overlay({"/etc"});
        if (!refused.empty())
            GTEST_SKIP() << "the machine refused a mount namespace with overlays: " << refused;
        // The directory must exist before a model is built, since a file watcher cannot watch a
        // path that is not there.
        std::filesystem::create_directories(Model::ConfigDirectory);
    }

    // A failed assertion here ends only this helper, not the test that called it, though it still
    // marks the test as failed.
    static void write(const QByteArray &text)
    {
        // Written beside and renamed, as a package update does, so the directory changes.
        const QString temporary = QStringLiteral("/etc/deviceinfo/.specification.json.new");
        QFile file(temporary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing flushes the text, so the file is complete when the rename puts it in place. The
        // temporary file is in the same directory, which keeps the rename within one file system.
        file.close();
        std::filesystem::rename(temporary.toStdString(), Model::ConfigFile);
    }

    TestSupport::OverlayMounts mounts;
};

// Runs through a file with an entry for this device and then one without, checking which source
// each value comes from and that the rows follow the change on their own.
TEST_F(SpecificationFileTest, FileValuesWinAndRowsFollowItsChanges)
{
    // Another device comes first, so the entry must be found by model name and not by position.
    // Some keys are left out or empty on purpose, which the checks below rely on.
    write(QByteArray(R"({"zyl phone 5": {}, ")") + TestModel + R"(": {
        "cpu": {"maxCpuClockSpeed": 1804, "maxCpuCoresClockSpeed": [1804, 1851]},
        "ram": {"totalSize": 3000000000}, "rom": {"totalSize": 12345},
        "screen": {"width": 720, "height": 1440}, "camera": {"backResolutions": [13, 5], "frontResolutions": []},
        "bluetooth": {"exists": false, "version": "5.0", "additionalInformation": ""},
        "wlan": {"version": "ac", "additionalInformation": "dual band"}, "nfc": {"screen": 1}}})");
    const auto service = session().startService(deviceConfig());
    Model model;
    QSignalSpy configChanged(&model, &Model::configDataChanged);

    // Figures from the file are shown as written: 1804 and 1851 are not rounded to hundreds, and
    // neither are the memory and storage sizes below raised to a step.
    EXPECT_EQ(valueOf(model, Model::FeatureCpuClockSpeed), QVariant::fromValue<quint32>(1804));
    EXPECT_EQ(valueOf(model, Model::FeatureMaxCpuCoresClockSpeed), (QVariantList{1804u, 1851u}));
    EXPECT_EQ(valueOf(model, Model::FeatureRAM), QVariant::fromValue<quint64>(3000000000));
    EXPECT_EQ(valueOf(model, Model::InternalStorageBytesTotal), QVariant::fromValue<quint64>(12345));
    EXPECT_EQ(valueOf(model, Model::FeatureDisplay), QVariant(QStringLiteral("720x1440")));
    EXPECT_EQ(valueOf(model, Model::FeatureMainCamera), QVariant(QStringLiteral("13/5")));
    // The empty list in the file counts as a value, so the row is empty and does not fall back to
    // the service's 8.0.
    EXPECT_EQ(valueOf(model, Model::FeatureFrontalCamera), QVariant(QString()));
    EXPECT_EQ(valueOf(model, Model::FeatureBluetooth), QVariant(false));
    EXPECT_EQ(valueOf(model, Model::FeatureCpuModel), QVariant(QStringLiteral("Octa"))); // not in the file
    // A value found in the file must also spare the service call, not merely replace its answer.
    for (const char *member :
         {"getRamTotalSize", "getMaxCpuClockSpeed", "getMaxCpuCoresClockSpeed", "getScreenResolution", "hasBluetooth"})
        EXPECT_EQ(calls(*service, member), 0) << member;

    const auto details = [&](Model::InfoType type) {
        return model.data(model.index(rowOf(model, type)), Model::DetailsRole).toMap();
    };
    // The keys are decimal selector numbers: 1879052320 is 0x70001020, ConfigBluetoothVersion. The
    // empty additional information gets no entry.
    EXPECT_EQ(details(Model::FeatureBluetooth), (QVariantMap{{QStringLiteral("1879052320"), QStringLiteral("5.0")}}));
    EXPECT_EQ(details(Model::FeatureWLAN), (QVariantMap{{QStringLiteral("1879052318"), QStringLiteral("ac")},
                                                        {QStringLiteral("1879052319"), QStringLiteral("dual band")}}));
    EXPECT_EQ(valueOf(model, Model::FeatureWLAN), QVariant(true)); // no "exists": the service's answer
    // The only key under "nfc" is not one the model looks up, so it adds no detail.
    EXPECT_TRUE(details(Model::FeatureNFC).isEmpty());

    // Without an entry for this model, everything comes from the service again.
    write(R"({"zyl phone 5": {"ram": {"totalSize": 1}}})");
    // The signal is sent after the rows have been refilled, so they can be compared as soon as it
    // has arrived.
    ASSERT_TRUE(spinUntil([&] { return configChanged.count() > 0; }));
    // The service's figure is back and is rounded again, to 4 GiB.
    EXPECT_EQ(valueOf(model, Model::FeatureRAM), QVariant::fromValue<quint64>(4 * GiB));
    EXPECT_EQ(valueOf(model, Model::FeatureDisplay), QVariant(QStringLiteral("1080x2340")));
    EXPECT_EQ(valueOf(model, Model::FeatureCpuClockSpeed), QVariant::fromValue<quint32>(1800));
    EXPECT_TRUE(details(Model::FeatureBluetooth).isEmpty());
    EXPECT_TRUE(details(Model::FeatureWLAN).isEmpty());
}

// Tries a missing height, a width of 0, text that is not JSON, and a JSON root that is an array;
// each must leave the service's resolution in place.
TEST_F(SpecificationFileTest, AHalfScreenOrAnUnreadableFileLeavesTheServiceValues)
{
    const auto service = session().startService(deviceConfig());
    for (const QByteArray &text : {QByteArray(R"({")") + TestModel + R"(": {"screen": {"width": 720}}})",
                                   QByteArray(R"({")") + TestModel + R"(": {"screen": {"width": 0, "height": 1440}}})",
                                   QByteArray("{ not json"), QByteArray(R"([1, 2])")}) {
        write(text);
        // A new model for each text reads the file in its constructor, so the result does not
        // depend on the directory watcher.
        Model model;
        EXPECT_EQ(valueOf(model, Model::FeatureDisplay), QVariant(QStringLiteral("1080x2340"))) << text.constData();
    }
}
