// The five groups of rows: each asks the service (or reads the specification file), rounds what the
// service reports and refills its own list.
#include "DeviceInfoModel.h"

// A kind passes only if it is both asked for in this update and among the model's own m_infoTypes.
// With flags of RAM and NFC and a model set to NFC and WLAN, only NFC passes.
bool DeviceInfoModel::selected(InfoTypes flags, InfoType kind) const
{
    return (flags & m_infoTypes) & kind;
}

namespace {

/// How a storage row's value is read from the service's reply map.
enum class Conversion { Bytes, Text, Flag, Count };

// Ties a row's kind to the key its value has in the reply and to the type it is turned into.
struct StorageRow {
    DeviceInfoModel::InfoType kind;
    const char *key;
    Conversion conversion;
};

// A key absent from the reply arrives as an invalid QVariant and comes out as 0, an empty string
// or false, so a selected row is still shown with a plain default.
QVariant convert(const QVariant &value, Conversion conversion)
{
    switch (conversion) {
    case Conversion::Bytes:
        return QVariant::fromValue(value.toULongLong());
    case Conversion::Text:
        return value.toString();
    case Conversion::Flag:
        return value.toBool();
    case Conversion::Count:
        return QVariant::fromValue(value.toUInt());
    }
    return {};
}

/// Appends a row for each kind of `rows` that `isSelected` takes, its value read from the reply.
template <typename Selected>
void appendStorageRows(QVector<Section> &list, const QVariantMap &reply, std::initializer_list<StorageRow> rows,
                       Selected isSelected)
{
    // Rows are appended in the order of the braces, so that order is the order in the list. The
    // test is passed in because this free function does not know the model's selection.
    for (const StorageRow &row : rows) {
        if (isSelected(row.kind))
            list.append({convert(reply.value(QLatin1String(row.key)), row.conversion), row.kind});
    }
}

} // namespace

void DeviceInfoModel::updateInternalStorageData(InfoTypes flags)
{
    const QVariantMap reply = replyValue(storagesInterface->getInternalStorageInfo());
    internalStorageSections.clear();
    if (selected(flags, InternalStorageBytesTotal)) {
        const QVariant file = fileValue(InternalStorageBytesTotal);
        // A total from the specification file is taken as it stands; only the service's figure
        // goes through sizeApproximation. The used and available sizes below stay exact, so they
        // need not add up to the total shown.
        const quint64 total =
            !file.isNull() ? file.toULongLong()
                           : sizeApproximation(reply.value(QStringLiteral("bytesTotal")).toULongLong(), Storages);
        internalStorageSections.append({QVariant::fromValue(total), InternalStorageBytesTotal});
    }
    appendStorageRows(internalStorageSections, reply,
                      {
                          {InternalStorageBytesUsed, "bytesUsed", Conversion::Bytes},
                          {InternalStorageBytesAvailable, "bytesAvailable", Conversion::Bytes},
                          {InternalStorageFsType, "filesystemType", Conversion::Text},
                          {InternalStorageDeviceLabel, "deviceLabel", Conversion::Text},
                      },
                      [&](InfoType kind) { return selected(flags, kind); });
}

void DeviceInfoModel::updateInternalUserData(InfoTypes flags)
{
    // Unlike the internal storage, this group looks at no specification file and does not round
    // its total: all five rows come straight from the reply.
    const QVariantMap reply = replyValue(storagesInterface->getInternalUserPartitionInfo());
    internalUserPartitionSections.clear();
    appendStorageRows(internalUserPartitionSections, reply,
                      {
                          {InternalUserPartitionBytesTotal, "bytesTotal", Conversion::Bytes},
                          {InternalUserPartitionBytesUsed, "bytesUsed", Conversion::Bytes},
                          {InternalUserPartitionBytesAvailable, "bytesAvailable", Conversion::Bytes},
                          {InternalUserPartitionFsType, "filesystemType", Conversion::Text},
                          {InternalUserPartitionDeviceLabel, "deviceLabel", Conversion::Text},
                      },
                      [&](InfoType kind) { return selected(flags, kind); });
}

void DeviceInfoModel::updateExternalStorageData(InfoTypes flags)
{
    QVariantMap reply = replyValue(storagesInterface->getExternalStorageInfo());
    // Nothing but a total means no card.
    const quint64 total = reply.take(QStringLiteral("bytesTotal")).toULongLong();
    // take() has removed the total from the map, so this counts the other keys. A reply of only
    // bytesTotal leaves 0 and the total row shows -1; bytesTotal 0 together with "mounted" leaves
    // 1 but a zero total, which gives -1 as well. The row gets a rounded size only when both are
    // non-zero.
    const int remaining = reply.size();
    externalStorageSections.clear();
    if (selected(flags, ExternalStorageBytesTotal))
        externalStorageSections.append(
            {remaining > 0 && total != 0 ? QVariant::fromValue(sizeApproximation(total, Storages)) : QVariant(-1),
             ExternalStorageBytesTotal});
    // These rows do not depend on whether a card was found; without one, missing keys give 0,
    // false or an empty text.
    appendStorageRows(externalStorageSections, reply,
                      {
                          {ExternalStorageBytesUsed, "bytesUsed", Conversion::Bytes},
                          {ExternalStorageBytesAvailable, "bytesAvailable", Conversion::Bytes},
                          {ExternalStorageMounted, "mounted", Conversion::Flag},
                          {ExternalStorageDeviceLabel, "deviceLabel", Conversion::Text},
                          {ExternalCountMountedPartitions, "countMountedPartitions", Conversion::Count},
                      },
                      [&](InfoType kind) { return selected(flags, kind); });
}

// Collects the version and the additional text of a radio from the configuration, keyed by the
// selector's number in decimal. Empty texts are left out, and without a configuration the map is
// empty, so a reader must expect either key to be absent.
QVariantMap DeviceInfoModel::radioDetails(InfoType version, InfoType additional) const
{
    QVariantMap details;
    if (!configFound)
        return details;
    for (InfoType selector : {version, additional}) {
        const QString text = getConfigValue(selector).toString();
        if (!text.isEmpty())
            details.insert(QString::number(quint32(selector)), text);
    }
    return details;
}

void DeviceInfoModel::updateFeaturesData(InfoTypes flags)
{
    featureSections.clear();
    // Appends one feature row if its kind is selected. A value in the specification file wins and
    // goes through fromFile; otherwise fromService is called. The service calls are wrapped in
    // lambdas so that none is made for a row that is not selected or is answered by the file.
    const auto add = [&](InfoType kind, auto fromFile, auto fromService, QVariantMap details = {}) {
        if (!selected(flags, kind))
            return;
        const QVariant file = fileValue(kind);
        featureSections.append({file.isNull() ? fromService() : fromFile(file), kind, details});
    };
    const auto asUInt = [](const QVariant &v) { return QVariant::fromValue(v.toUInt()); };
    const auto asU64 = [](const QVariant &v) { return QVariant::fromValue(v.toULongLong()); };
    const auto asText = [](const QVariant &v) { return QVariant(v.toString()); };
    const auto asBool = [](const QVariant &v) { return QVariant(v.toBool()); };
    const auto asResolution = [](const QVariant &v) { return QVariant(convertResolutionToString(v)); };
    // Used for both sources of the per-core speeds: the file's list is passed with round false and
    // kept as written, the service's with true, each entry being rounded on its own.
    const auto speeds = [](const QVariantList &list, bool round) {
        QVariantList result;
        for (const QVariant &item : list)
            result.append(round ? cpuFrequencyRounding(item.toUInt()) : item.toUInt());
        return QVariant(result);
    };
    auto &features = *featuresInterface;

    // The single clock speed follows the same rule as the list: rounded from the service,
    // unrounded from the file.
    add(FeatureCpuClockSpeed, asUInt,
        [&] { return QVariant::fromValue(cpuFrequencyRounding(replyValue(features.getMaxCpuClockSpeed()))); });
    add(FeatureCpuCores, asUInt, [&] { return QVariant::fromValue(replyValue(features.getNumberCpuCores())); });
    add(FeatureCpuModel, asText, [&] { return QVariant(replyValue(features.getCpuModel())); });
    // These two getters are used directly, without the replyValue() that unwraps the others.
    add(FeatureOsType, asUInt, [&] { return QVariant::fromValue(features.getOsType()); });
    add(FeatureIsOsCertified, asBool, [&] { return QVariant(features.getIsOsCertified()); });
    add(
        FeatureMaxCpuCoresClockSpeed, [&](const QVariant &v) { return speeds(v.toList(), false); },
        [&] { return speeds(replyValue(features.getMaxCpuCoresClockSpeed()), true); });
    // The approximation is told the kind, here FeatureRAM, where the storage totals pass Storages.
    add(FeatureRAM, asU64,
        [&] { return QVariant::fromValue(sizeApproximation(replyValue(features.getRamTotalSize()), FeatureRAM)); });
    add(FeatureDisplay, asText, [&] { return QVariant(replyValue(features.getScreenResolution())); });
    // Only the file's camera value needs converting to text; the service's answer goes into the
    // row as it is.
    add(FeatureMainCamera, asResolution, [&] { return QVariant(replyValue(features.getMainCameraResolution())); });
    add(FeatureFrontalCamera, asResolution,
        [&] { return QVariant(replyValue(features.getFrontalCameraResolution())); });
    // The details come from the configuration even when the yes or no itself comes from the
    // service. As an argument they are gathered before add() checks the selection.
    add(
        FeatureBluetooth, asBool, [&] { return QVariant(replyValue(features.hasBluetooth())); },
        radioDetails(ConfigBluetoothVersion, ConfigBluetoothAdditionalInformation));
    add(
        FeatureWLAN, asBool, [&] { return QVariant(replyValue(features.hasWlan())); },
        radioDetails(ConfigWlanVersion, ConfigWlanAdditionalInformation));
    add(
        FeatureGNSS, asBool, [&] { return QVariant(replyValue(features.hasGNSS())); },
        radioDetails(ConfigGNSSVersion, ConfigGNSSAdditionalInformation));
    add(
        FeatureNFC, asBool, [&] { return QVariant(replyValue(features.hasNFC())); },
        radioDetails(ConfigNFCVersion, ConfigNFCAdditionalInformation));
}

void DeviceInfoModel::updateSimCards(InfoTypes flags)
{
    const SimCardsArray cards = replyValue(simInterface->getSimCardsInfo());
    simSections.clear();
    QString slotNames;
    for (const QVariantMap &card : cards) {
        const QString name = card.value(QStringLiteral("simName")).toString();
        // After the first card the text holds at least " | ", even if both names are empty, so the
        // comma is set between all cards. Two cards give "SIM1 | OpA, SIM2 | OpB".
        if (!slotNames.isEmpty())
            slotNames += QStringLiteral(", ");
        slotNames += name + QStringLiteral(" | ") + card.value(QStringLiteral("operatorName")).toString();
        // Rows are put in front, so the list ends up in reverse order of these steps. One card
        // preferred for both data and calls gives slot names, voice, data.
        if (selected(flags, PreferredDataTransferSim) && card.value(QStringLiteral("preferredDataTransfer")).toBool())
            simSections.prepend({name, PreferredDataTransferSim});
        if (selected(flags, PreferredVoiceCallSim) && card.value(QStringLiteral("preferredVoiceCall")).toBool())
            simSections.prepend({name, PreferredVoiceCallSim});
    }
    // Added last to stand first; with no cards the row is still there, with an empty text.
    if (selected(flags, SimSlotNames))
        simSections.prepend({slotNames, SimSlotNames});
}
