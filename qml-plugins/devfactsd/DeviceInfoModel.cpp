/*
 * Keeps a flat list of device facts and announces its changes as model signals. Each group of rows
 * has its own list; update() refills the groups its flags touch, then lays the five lists end to
 * end into sections, the list that views read. Storage and SIM signals refill a single group,
 * camera signals overwrite rows in place, and a new type selection, refresh() or a changed
 * specification directory goes through rebuild(), a full model reset. The size steps and the
 * specification entry must be in place before the first update().
 */
#include "DeviceInfoModel.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <systemsettings/deviceinfo.h>

DeviceInfoModel::DeviceInfoModel(QObject *parent)
    : QAbstractListModel(parent)
    , featuresInterface(new RuZylDeviceinfoFeaturesInterface(this))
    , simInterface(new RuZylDeviceinfoSIMInterface(this))
    , storagesInterface(new RuZylDeviceinfoStoragesInterface(this))
    , deviceInfo(new DeviceInfo(this))
    , configWatcher(new QFileSystemWatcher({QString::fromLatin1(ConfigDirectory)}, this))
    , m_infoTypes(Any)
    , maxDriveSizes(41, 0)
    , maxRamSizes(128, 0)
    , deviceModel(deviceInfo->model())
    , configFound(false)
{
    // The step tables and the specification entry must come before update() below:
    // sizeApproximation() would otherwise search tables of zeros, and fileValue() would find
    // nothing.
    generateMaxDriveSizes();
    generateMaxRamSizes();
    configWatcher->addPath(QString::fromLatin1(ConfigFile));
    configFound = findConfigDevice();

    connect(storagesInterface, &RuZylDeviceinfoStoragesInterface::externalStorageChanged, this,
            &DeviceInfoModel::externalStorageChanged);
    connect(simInterface, &RuZylDeviceinfoSIMInterface::simCardsEnabledChanged, this,
            &DeviceInfoModel::simCardsEnabledChanged);
    connect(simInterface, &RuZylDeviceinfoSIMInterface::preferredDataTransferSimChanged, this,
            &DeviceInfoModel::simCardsEnabledChanged);
    connect(simInterface, &RuZylDeviceinfoSIMInterface::preferredVoiceCallSimChanged, this,
            &DeviceInfoModel::preferredVoiceCallSimChanged);
    connect(featuresInterface, &RuZylDeviceinfoFeaturesInterface::cameraEnabledChanged, this,
            &DeviceInfoModel::cameraEnabledChanged);
    connect(configWatcher, &QFileSystemWatcher::directoryChanged, this, &DeviceInfoModel::configDirChanged);

    // The rows for the initial selection, Any, are complete when the constructor returns.
    update(m_infoTypes);
}

// These objects are also children of this one; deleting them here detaches each from its parent,
// so QObject's own clean-up does not meet them again.
DeviceInfoModel::~DeviceInfoModel()
{
    delete configWatcher;
    delete deviceInfo;
    delete storagesInterface;
    delete simInterface;
    delete featuresInterface;
}

int DeviceInfoModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : sections.size();
}

QVariant DeviceInfoModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1 and is turned away by the same check.
    const int row = index.row();
    if (row < 0 || row >= sections.size())
        return {};
    const Section &section = sections.at(row);
    switch (role) {
    case ValueRole:
        return section.value;
    case TypeRole:
        return QVariant::fromValue<quint64>(section.type);
    case DetailsRole:
        return section.details;
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceInfoModel::roleNames() const
{
    return {{ValueRole, "value"}, {TypeRole, "type"}, {DetailsRole, "details"}};
}

void DeviceInfoModel::setInfoTypes(InfoTypes types)
{
    // An equal set stops here, since rebuild() would reset the views and fetch every selected
    // group again for nothing.
    if (types == m_infoTypes)
        return;
    m_infoTypes = types;
    rebuild(types);
    emit infoTypesChanged();
}

void DeviceInfoModel::refresh()
{
    rebuild(m_infoTypes);
}

void DeviceInfoModel::rebuild(InfoTypes flags)
{
    // A reset tells views everything at once: the rows are refilled without row signals of their own,
    // and the count is announced only when it differs from the one before the reset.
    const int oldCount = sections.size();
    beginResetModel();
    // Groups outside the flags must be emptied here: update() refills only the selected ones and
    // would otherwise lay out their old rows again.
    clearSections();
    m_resetting = true;
    update(flags);
    m_resetting = false;
    endResetModel();
    if (sections.size() != oldCount)
        emit countChanged();
}

QVariantMap DeviceInfoModel::getInfoData(InfoTypes type) const
{
    QVariantMap result;
    for (const Section &section : sections) {
        // One shared bit is enough, so asking for FeatureOsType (0x60000000) also returns the user
        // partition's file-system row (0x20000000) and label row (0x40000000).
        if (section.type & quint64(type))
            result.insert(QString::number(section.type), section.value);
    }
    return result;
}

void DeviceInfoModel::clearSections()
{
    sections.clear();
    featureSections.clear();
    internalStorageSections.clear();
    internalUserPartitionSections.clear();
    externalStorageSections.clear();
    simSections.clear();
}

void DeviceInfoModel::update(InfoTypes flags)
{
    const int oldCount = sections.size();
    if (flags & InternalStorage)
        updateInternalStorageData(flags);
    // Features shares the bits 0x10000000, 0x20000000 and 0x40000000 with this mask, so selecting
    // Features refills the user partition too.
    if (flags & InternalUserPartition)
        updateInternalUserData(flags);
    if (flags & ExternalStorage)
        updateExternalStorageData(flags);
    if (flags & Features)
        updateFeaturesData(flags);
    if (flags & SIM)
        updateSimCards(flags);

    // Groups that the flags did not touch keep the rows of their last refill. The order of this
    // sum is the order of the rows.
    const QVector<Section> rows = internalStorageSections + internalUserPartitionSections + externalStorageSections +
                                  featureSections + simSections;
    if (m_resetting) {
        sections = rows;
        return;
    }
    // Bring the shown rows into line one entry at a time, so that views see moves, insertions and
    // removals rather than a reset.
    for (int i = 0; i < rows.size(); ++i) {
        // Rows before i already match. With A, B, C shown and B, C wanted, B moves to 0, C moves
        // to 1, and A is left at the end for the removal below.
        int j = i;
        while (j < sections.size() && sections.at(j) != rows.at(i))
            ++j;
        if (j < sections.size()) {
            if (j > i) {
                beginMoveRows(QModelIndex(), j, j, QModelIndex(), i);
                sections.insert(i, sections.takeAt(j));
                endMoveRows();
            }
        } else {
            // Equality covers value and details, so a row with a changed value is inserted as a
            // new one, and its old version drifts to the tail.
            beginInsertRows(QModelIndex(), i, i);
            sections.insert(i, rows.at(i));
            endInsertRows();
        }
    }
    if (sections.size() > rows.size()) {
        beginRemoveRows(QModelIndex(), rows.size(), sections.size() - 1);
        sections.resize(rows.size());
        endRemoveRows();
    }
    // Only the net difference counts: a row replaced by another leaves the count as it was.
    if (sections.size() != oldCount)
        emit countChanged();
}

// The signal's payload is ignored; it only prompts a fresh read of this one group.
void DeviceInfoModel::externalStorageChanged(const QVariantMap &)
{
    if (m_infoTypes & ExternalStorage)
        update(ExternalStorage);
}

void DeviceInfoModel::simCardsEnabledChanged(const SimCardsArray &)
{
    if (m_infoTypes & SIM)
        update(SIM);
}

void DeviceInfoModel::preferredDataTransferSimChanged(const SimCardsArray &updatedSimCards)
{
    simCardsEnabledChanged(updatedSimCards);
}

void DeviceInfoModel::preferredVoiceCallSimChanged(const SimCardsArray &updatedSimCards)
{
    simCardsEnabledChanged(updatedSimCards);
}

void DeviceInfoModel::configDirChanged(const QString &)
{
    // The entry is read first because refresh() takes its values from it, and configDataChanged()
    // goes out last so that listeners already find the new rows.
    configFound = findConfigDevice();
    refresh();
    emit configDataChanged();
}

// Writes to sections alone and leaves featureSections as it was, so the next update() brings back
// the camera values of the last feature refill.
void DeviceInfoModel::cameraEnabledChanged(bool enabled)
{
    if (!(m_infoTypes & (FeatureMainCamera | FeatureFrontalCamera)))
        return;
    const auto cameraValue = [&](InfoType kind) -> QVariant {
        if (!enabled)
            return -1;
        const QVariant file = fileValue(kind);
        // Null means that the file has no value. An empty list is a value: it gives an empty text
        // and no service call.
        if (!file.isNull())
            return convertResolutionToString(file);
        return kind == FeatureMainCamera ? replyValue(featuresInterface->getMainCameraResolution())
                                         : replyValue(featuresInterface->getFrontalCameraResolution());
    };
    for (int row = 0; row < sections.size(); ++row) {
        for (InfoType camera : {FeatureMainCamera, FeatureFrontalCamera}) {
            if (!(sections.at(row).type & camera))
                continue;
            sections[row].value = cameraValue(camera);
            // An empty role list tells views that all roles may have changed.
            emit dataChanged(index(row), index(row), {});
        }
    }
}

// The specification file.

bool DeviceInfoModel::findConfigDevice()
{
    // Cleared first, so that no early return leaves the entry of an earlier file behind.
    deviceConfig = QJsonValue();
    QFile file(QString::fromLatin1(ConfigFile));
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QByteArray text = file.readAll();
    file.close();
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (document.isNull())
        return false;
    // A document whose root is an array gives an empty object and ends here as well.
    const QJsonObject devices = document.object();
    if (devices.isEmpty() || !devices.contains(deviceModel))
        return false;
    deviceConfig = devices.value(deviceModel);
    return true;
}

QVariant DeviceInfoModel::getConfigValue(InfoTypes selector) const
{
    const auto value = [this](const char *group, const char *key) {
        // A missing or mistyped level reads as an empty object and ends in a null variant, so no
        // level needs a check of its own.
        return deviceConfig.toObject().value(QLatin1String(group)).toObject().value(QLatin1String(key)).toVariant();
    };
    // Compares whole numbers, not bits, because the Config selectors overlap the feature bits:
    // ConfigWlanVersion, 0x7000101E, contains the 0x10 of FeatureMainCamera.
    switch (quint32(selector)) {
    case FeatureCpuClockSpeed:
        return value("cpu", "maxCpuClockSpeed");
    case FeatureCpuCores:
        return value("cpu", "numberCpuCores");
    case FeatureCpuModel:
        return value("cpu", "cpuModel");
    case FeatureMaxCpuCoresClockSpeed:
        return value("cpu", "maxCpuCoresClockSpeed");
    case FeatureRAM:
        return value("ram", "totalSize");
    case InternalStorageBytesTotal:
        return value("rom", "totalSize");
    case FeatureDisplay: {
        // A missing side reads as 0, so half a resolution counts as none.
        const uint width = value("screen", "width").toUInt();
        const uint height = value("screen", "height").toUInt();
        if (width == 0 || height == 0)
            return {};
        return QStringLiteral("%1x%2").arg(width).arg(height);
    }
    case FeatureMainCamera:
        return value("camera", "backResolutions");
    case FeatureFrontalCamera:
        return value("camera", "frontResolutions");
    case FeatureWLAN:
        return value("wlan", "exists");
    case ConfigWlanVersion:
        return value("wlan", "version");
    case ConfigWlanAdditionalInformation:
        return value("wlan", "additionalInformation");
    case FeatureBluetooth:
        return value("bluetooth", "exists");
    case ConfigBluetoothVersion:
        return value("bluetooth", "version");
    case ConfigBluetoothAdditionalInformation:
        return value("bluetooth", "additionalInformation");
    case FeatureGNSS:
        return value("gnss", "exists");
    case ConfigGNSSVersion:
        return value("gnss", "version");
    case ConfigGNSSAdditionalInformation:
        return value("gnss", "additionalInformation");
    case FeatureNFC:
        return value("nfc", "exists");
    case ConfigNFCVersion:
        return value("nfc", "version");
    case ConfigNFCAdditionalInformation:
        return value("nfc", "additionalInformation");
    default:
        return {};
    }
}

QVariant DeviceInfoModel::fileValue(InfoType selector) const
{
    if (!configFound)
        return {};
    return getConfigValue(selector);
}

// Size steps and rounding.

void DeviceInfoModel::generateMaxDriveSizes()
{
    // 41 powers of two from 1024 to 2^50 bytes; a double holds each of them exactly, so the
    // conversion loses nothing.
    for (std::size_t k = 0; k < maxDriveSizes.size(); ++k)
        maxDriveSizes[k] = quint64(std::pow(2.0, double(k)) * 1024.0);
}

void DeviceInfoModel::generateMaxRamSizes()
{
    // Each whole GiB from 1 to 128, so that 3 GiB and 6 GiB are steps too, which they are not
    // among the drive steps.
    for (std::size_t k = 0; k < maxRamSizes.size(); ++k)
        maxRamSizes[k] = quint64(k + 1) * 1073741824ULL;
}

quint64 DeviceInfoModel::sizeApproximation(quint64 size, InfoType type) const
{
    const std::vector<quint64> &steps = type == FeatureRAM ? maxRamSizes : maxDriveSizes;
    if (steps.empty() || size < steps.front() || size > steps.back()) {
        qWarning("%s", qPrintable(QStringLiteral("The resulting size %1 is out of range [%2 ; %3]")
                                      .arg(size)
                                      .arg(steps.empty() ? 0 : steps.front())
                                      .arg(steps.empty() ? 0 : steps.back())));
        return size;
    }
    // The steps ascend, as lower_bound requires. 56 GiB becomes 64 GiB with the drive steps, 3.6
    // GiB becomes 4 GiB with the memory steps, and a size equal to a step stays.
    return *std::lower_bound(steps.begin(), steps.end(), size);
}

quint32 DeviceInfoModel::cpuFrequencyRounding(quint32 speed)
{
    // Full and half hundreds stay and the rest goes to the nearest hundred: 1850 stays, 1804
    // becomes 1854 / 100 * 100 = 1800, and 1851 becomes 1900.
    const quint32 remainder = speed % 100;
    if (remainder == 0 || remainder == 50)
        return speed;
    return (speed + 50) / 100 * 100;
}

// A list of 13 and 5 becomes "13/5"; an empty list gives an empty text.
QString DeviceInfoModel::convertResolutionToString(const QVariant &value)
{
    QStringList parts;
    for (const QVariant &item : value.toList())
        parts.append(item.toString());
    return parts.join(QLatin1Char('/'));
}
