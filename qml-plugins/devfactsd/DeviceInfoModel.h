#pragma once

#include "DeviceInfoProxies.h"
#include "Section.h"
#include "SimCardsArray.h"

#include <QAbstractListModel>
#include <QFileSystemWatcher>
#include <QJsonValue>
#include <QVector>
#include <vector>

class DeviceInfo;

/// The device's facts as a flat list: processor, memory, storages, display, cameras, radios, SIM cards
/// and the system type. The device specification file wins where it has a value for this device model;
/// the device-information service gives the rest and everything live. The rows follow storage, SIM,
/// camera and specification-directory changes.
class DeviceInfoModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(InfoTypes infoTypes READ infoTypes WRITE setInfoTypes NOTIFY infoTypesChanged)
public:
    enum InfoType : quint32 {
        FeatureNFC = 0x1,
        FeatureDisplay = 0x2,
        FeatureGNSS = 0x4,
        FeatureBluetooth = 0x8,
        FeatureMainCamera = 0x10,
        FeatureFrontalCamera = 0x20,
        FeatureCpuClockSpeed = 0x40,
        FeatureCpuCores = 0x80,
        FeatureCpuModel = 0x100,
        FeatureMaxCpuCoresClockSpeed = 0x200,
        FeatureRAM = 0x400,
        FeatureWLAN = 0x800,
        FeatureOsType = 0x60000000,
        FeatureIsOsCertified = 0x50000000,
        FeaturesCpu = 0x3C0,
        FeaturesCamera = 0x30,
        Features = 0x70000FFF,
        SimSlotNames = 0x1000,
        PreferredDataTransferSim = 0x2000,
        PreferredVoiceCallSim = 0x4000,
        SIM = 0x7000,
        InternalStorageBytesTotal = 0x8000,
        InternalStorageBytesUsed = 0x10000,
        InternalStorageBytesAvailable = 0x20000,
        InternalStorageFsType = 0x40000,
        InternalStorageDeviceLabel = 0x80000,
        InternalStorage = 0xF8000,
        ExternalStorageBytesTotal = 0x100000,
        ExternalStorageBytesUsed = 0x200000,
        ExternalStorageBytesAvailable = 0x400000,
        ExternalStorageDeviceLabel = 0x800000,
        ExternalStorageMounted = 0x1000000,
        ExternalCountMountedPartitions = 0x2000000,
        ExternalStorage = 0x3F00000,
        InternalUserPartitionBytesTotal = 0x4000000,
        InternalUserPartitionBytesUsed = 0x8000000,
        InternalUserPartitionBytesAvailable = 0x10000000,
        InternalUserPartitionFsType = 0x20000000,
        InternalUserPartitionDeviceLabel = 0x40000000,
        InternalUserPartition = 0x7C000000,
        Storages = 0x7FFF8000,
        // Selectors of specification-file details; plain numbers, not bit sets.
        ConfigWlanVersion = 0x7000101E,
        ConfigWlanAdditionalInformation = 0x7000101F,
        ConfigBluetoothVersion = 0x70001020,
        ConfigBluetoothAdditionalInformation = 0x70001021,
        ConfigGNSSVersion = 0x70001022,
        ConfigGNSSAdditionalInformation = 0x70001023,
        ConfigNFCVersion = 0x70001024,
        ConfigNFCAdditionalInformation = 0x70001025,
        ConfigInfo = 0x7000103F,
        Any = 0x7FFFFFFF,
    };
    Q_ENUM(InfoType)
    Q_DECLARE_FLAGS(InfoTypes, InfoType)
    Q_FLAG(InfoTypes)

    enum Roles { ValueRole = Qt::UserRole + 1, TypeRole, DetailsRole };

    /// The specification file and its directory.
    static constexpr const char *ConfigDirectory = "/etc/deviceinfo";
    static constexpr const char *ConfigFile = "/etc/deviceinfo/specification.json";

    explicit DeviceInfoModel(QObject *parent = nullptr);
    ~DeviceInfoModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    InfoTypes infoTypes() const { return m_infoTypes; }
    void setInfoTypes(InfoTypes types);

    /// The values of the current rows whose type shares a bit with `type`, keyed by the row type's
    /// decimal text; nothing is fetched.
    Q_INVOKABLE QVariantMap getInfoData(InfoTypes type) const;
    /// Reads every selected kind again and resets the model.
    Q_INVOKABLE void refresh();

    // The specification file and the rounding of the service's figures.
    bool findConfigDevice();
    QVariant getConfigValue(InfoTypes selector) const;
    void generateMaxDriveSizes();
    void generateMaxRamSizes();
    /// The next size step at or above `size`: memory steps for FeatureRAM, storage steps otherwise;
    /// a size outside the steps is logged and returned unchanged.
    quint64 sizeApproximation(quint64 size, InfoType type) const;
    static quint32 cpuFrequencyRounding(quint32 speed);
    static QString convertResolutionToString(const QVariant &value);

signals:
    void countChanged();
    void infoTypesChanged();
    void configDataChanged();

private slots:
    void externalStorageChanged(const QVariantMap &updatedStorage);
    void simCardsEnabledChanged(const SimCardsArray &updatedSimCards);
    void preferredDataTransferSimChanged(const SimCardsArray &updatedSimCards);
    void preferredVoiceCallSimChanged(const SimCardsArray &updatedSimCards);
    void cameraEnabledChanged(bool enabled);
    void configDirChanged(const QString &path);

private:
    void update(InfoTypes flags);
    /// A model reset around clearing and refilling every group of `flags`.
    void rebuild(InfoTypes flags);
    void clearSections();
    /// The file value of a selector, or a null variant when there is none to use.
    QVariant fileValue(InfoType selector) const;
    bool selected(InfoTypes flags, InfoType kind) const;

    // The five groups, each refilling its own list.
    void updateInternalStorageData(InfoTypes flags);
    void updateInternalUserData(InfoTypes flags);
    void updateExternalStorageData(InfoTypes flags);
    void updateFeaturesData(InfoTypes flags);
    void updateSimCards(InfoTypes flags);
    QVariantMap radioDetails(InfoType version, InfoType additional) const;

    RuZylDeviceinfoFeaturesInterface *featuresInterface;
    RuZylDeviceinfoSIMInterface *simInterface;
    RuZylDeviceinfoStoragesInterface *storagesInterface;
    DeviceInfo *deviceInfo;
    QFileSystemWatcher *configWatcher;
    QVector<Section> sections;
    QVector<Section> featureSections;
    QVector<Section> internalStorageSections;
    QVector<Section> internalUserPartitionSections;
    QVector<Section> externalStorageSections;
    QVector<Section> simSections;
    InfoTypes m_infoTypes;
    std::vector<quint64> maxDriveSizes;
    std::vector<quint64> maxRamSizes;
    QString deviceModel;
    QJsonValue deviceConfig;
    bool configFound;
    bool m_resetting = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(DeviceInfoModel::InfoTypes)
