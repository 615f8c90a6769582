#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class QDBusMessage;

/// The modems that oFono lists on the system bus (in its "GetModems" order), those of them that are
/// powered, and whether each holds a SIM ("Present" of its SimManager). Valid while "org.ofono" is on
/// the bus; ready once everything of it has been read.
class QOfonoExtModemManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QStringList availableModems READ availableModems NOTIFY availableModemsChanged)
    Q_PROPERTY(QStringList enabledModems READ enabledModems NOTIFY enabledModemsChanged)
    Q_PROPERTY(QList<bool> presentSims READ presentSims NOTIFY presentSimsChanged)
    Q_PROPERTY(int presentSimCount READ presentSimCount NOTIFY presentSimCountChanged)

public:
    explicit QOfonoExtModemManager(QObject *parent = nullptr);
    ~QOfonoExtModemManager() override;

    /// The process-wide manager, made on first use and kept while someone holds it.
    static QSharedPointer<QOfonoExtModemManager> instance();

    bool valid() const;
    bool ready() const;
    QStringList availableModems() const;
    QStringList enabledModems() const;
    /// One entry per available modem, in the same order.
    QList<bool> presentSims() const;
    int presentSimCount() const;
    /// Whether the available modem at `index` holds a SIM; false outside the list.
    bool simPresentAt(int index) const;

signals:
    void validChanged(bool valid);
    void readyChanged(bool ready);
    void availableModemsChanged(const QStringList &modems);
    void enabledModemsChanged(const QStringList &modems);
    void presentSimsChanged(const QList<bool> &present);
    void presentSimCountChanged(int count);
    void presentSimChanged(int index, bool present);

private slots:
    void onServiceRegistered();
    void onServiceUnregistered();
    void onModemAdded(const QDBusMessage &message);
    void onModemRemoved(const QDBusMessage &message);
    void onModemPropertyChanged(const QDBusMessage &message);
    void onSimPropertyChanged(const QDBusMessage &message);

private:
    struct Modem;
    struct Private;
    void readModems();
    void addModem(const QString &path, const QVariantMap &properties);
    void readSim(const QString &path);
    void setModemState(const QString &path, bool powered, bool present);
    void publish();
    void updateReady();

    std::unique_ptr<Private> d;
};
