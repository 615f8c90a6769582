#pragma once

#include <QObject>
#include <functional>

namespace Core {

/// What the battery condition reads of the default battery. The program uses QtSystemInfo's
/// QBatteryInfo; tests install a factory of their own.
class BatteryStateSource : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<BatteryStateSource *()>;

    /// A new source from the installed factory, else one over QBatteryInfo.
    static BatteryStateSource *create();
    static void setFactory(Factory factory);

    ~BatteryStateSource() override;
    /// Charge in percent.
    virtual int level() const = 0;
    /// QBatteryInfo::ChargingState.
    virtual int chargingState() const = 0;

signals:
    /// The level or the charging state changed.
    void changed();
};

} // namespace Core
