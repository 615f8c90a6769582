/*
 * Gathers what must not be offered into one list of paths, stores it under the settings
 * application's key and subtracts it from the stored shortcuts. The list is computed on demand
 * from the present modem, policy, terminal, group and hidden-application state, so no copy of it
 * can go stale here. When a watched source changes, its flag is updated if it has one, then
 * publish() writes the list and signals. The merge of shown desktop files starts from the same
 * filtered shortcuts that readers get.
 */
#include "SettingsBlocker.h"

#include "HiddenApps.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QMap>
#include <QSharedPointer>
#include <QWeakPointer>
#include <kestrane_access_control.h>
#include <kestranepolicy/PolicyValue.h>
#include <mlite5/MGConfItem.h>
#include <qofonoext/qofonoextmodemmanager.h>
#include <tuvodbus/Interface.h>
#include <unistd.h>

namespace {

const QString ShortcutsKey = QStringLiteral("/desktop/glimmark-vinta-home/lock_screen_shortcuts");
const QString MaskedSettingsKey = QStringLiteral("/apps/vinta-settings/maskedSettings");
const QString Terminal = QStringLiteral("/usr/share/applications/tapterm.desktop");
const QString Store = QStringLiteral("/usr/share/applications/store-client.desktop");
const QString AdministratorsGroup = QStringLiteral("kestrane-system");

QString application(const char *id)
{
    return QStringLiteral("/usr/share/applications/") + QLatin1String(id) + QStringLiteral(".desktop");
}

// Maps a policy type to the entries blocked while that policy's value is false. A row may mix
// application paths with a settings path, as row 29 does. The private constructor makes one
// PolicyValue per key, so a new row needs no further wiring.
const QMap<int, QStringList> &policyTable()
{
    static const QMap<int, QStringList> table{
        {1, {application("ru.zyl.cameraviewfinder"), application("ru.zyl.camera")}},
        {29,
         {QStringLiteral("system_settings/look_and_feel/topmenu/actions/search_the_web"),
          application("ru.zyl.pagecraft")}},
        {36, {application("ru.zyl.messages")}},
        {35, {application("voicecall-ui")}},
    };
    return table;
}

const QStringList &modemSettings()
{
    static const QStringList settings{QStringLiteral("system_settings/connectivity/mobile"),
                                      QStringLiteral("system_settings/security/pin_code"),
                                      QStringLiteral("system_settings/connectivity/tethering"),
                                      QStringLiteral("system_settings/connectivity/mobile/context0"),
                                      QStringLiteral("system_settings/connectivity/tethering/wlan_hotspot_switch"),
                                      QStringLiteral("applications/ru.zyl.messages.desktop")};
    return settings;
}

/// One list of hidden applications for the whole process, made on first use and kept while a blocker
/// holds it: every blocker sees the same answers of the sandbox daemon.
QSharedPointer<HiddenApps> sharedHiddenApps()
{
    static QWeakPointer<HiddenApps> shared;
    QSharedPointer<HiddenApps> hidden = shared.toStrongRef();
    if (!hidden) {
        // The static pointer is weak, so the list goes with its last holder and the next call
        // makes a new one. deleteLater leaves the deletion to the event loop, which lets a signal
        // the object is still delivering finish first.
        hidden = QSharedPointer<HiddenApps>(new HiddenApps, &QObject::deleteLater);
        shared = hidden;
    }
    return hidden;
}

bool isAdministrator()
{
    // The group is asked for the process's effective user on each call and the answer is not kept.
    // The UTF-8 buffer is a temporary that lives until the end of this expression, long enough for
    // the call.
    return kestrane_access_control_hasgroup(geteuid(), AdministratorsGroup.toUtf8().constData());
}

} // namespace

class SettingsBlockerPrivate {
public:
    explicit SettingsBlockerPrivate(SettingsBlocker *blocker)
        : q(blocker)
        , modemManager(QOfonoExtModemManager::instance())
        , hiddenApps(sharedHiddenApps())
        , shortcuts(ShortcutsKey)
        , masked(MaskedSettingsKey)
        , developerMode(QDBusConnection::systemBus(), QStringLiteral("ru.zyl.developermode"), QStringLiteral("/"),
                        QStringLiteral("ru.zyl.developermode"))
    {
        for (auto row = policyTable().cbegin(); row != policyTable().cend(); ++row) {
            auto *policy = new Kestrane::PolicyValue(q);
            // The type is set before the connection is made, so a change signal raised by setting
            // it does not publish while the table is still being filled.
            policy->setPolicyType(row.key());
            QObject::connect(policy, &Kestrane::PolicyValue::valueChanged, q, [this] {
                publish(true);
                emit q->lockscreenShortcutsChanged();
            });
            policies.insert(row.key(), policy);
        }
    }

    // Entries are appended without a check for duplicates: an application that is both hidden and
    // forbidden by a policy appears twice. The filter in lockscreenShortcuts() gives the same
    // result either way.
    QStringList blocked() const
    {
        QStringList list;
        for (const QVariant &path : hiddenApps->list())
            list.append(path.toString());
        if (!hasModem)
            list.append(modemSettings());
        for (auto policy = policies.cbegin(); policy != policies.cend(); ++policy) {
            // An invalid value converts to false, so a policy without an answer blocks its
            // entries. For row 1 that adds both camera paths.
            if (!policy.value()->value().toBool())
                list.append(policyTable().value(policy.key()));
        }
        const bool administrator = isAdministrator();
        // The terminal needs developer mode and the group together; with the mode on but no group
        // membership, both the terminal and the store are blocked.
        if (!terminalEnabled || !administrator)
            list.append(Terminal);
        if (!administrator)
            list.append(Store);
        return list;
    }

    void publish(bool announce)
    {
        // The list is stored before the signal goes out, so a listener that reads the masked
        // settings finds the new state.
        masked.set(blocked());
        masked.sync();
        if (announce)
            emit q->blockedShortcutsChanged();
    }

    void setHasModem(bool value)
    {
        // Both modem signals end here and may report the same result; the second one then neither
        // writes nor signals.
        if (value == hasModem)
            return;
        hasModem = value;
        publish(true);
    }

    SettingsBlocker *q;
    QMap<int, Kestrane::PolicyValue *> policies;
    QSharedPointer<QOfonoExtModemManager> modemManager;
    QSharedPointer<HiddenApps> hiddenApps;
    MGConfItem shortcuts;
    MGConfItem masked;
    TuvoDBus::Interface developerMode;
    bool terminalEnabled = false;
    bool hasModem = false;
};

SettingsBlocker::SettingsBlocker(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<SettingsBlockerPrivate>(this))
{
    // Assigned directly because setHasModem(false) returns early on a device without a modem, and
    // the first list would then not be written here.
    d->hasModem = d->modemManager->valid() && !d->modemManager->availableModems().isEmpty();
    d->publish(false);
    connect(d->modemManager.data(), &QOfonoExtModemManager::availableModemsChanged, this,
            [this](const QStringList &modems) { d->setHasModem(!modems.isEmpty()); });
    connect(d->modemManager.data(), &QOfonoExtModemManager::validChanged, this,
            [this](bool valid) { d->setHasModem(valid && !d->modemManager->availableModems().isEmpty()); });
    // The hidden applications are known only once the sandbox daemon has answered, and change later.
    connect(d->hiddenApps.data(), &HiddenApps::listChanged, this, [this] {
        // The list and the modem manager are shared and can outlive this blocker; passing this as
        // context ends the connection when the blocker is destroyed.
        d->publish(true);
        emit lockscreenShortcutsChanged();
    });
    connect(&d->shortcuts, &MGConfItem::valueChanged, this, &SettingsBlocker::lockscreenShortcutsChanged);
    d->developerMode.call<bool>(QStringLiteral("IsTerminalEnabled"), {},
                                [this](const bool &enabled) { onTerminalEnabledChanged(enabled); });
    // The slot is found by its name and signature at run time, so renaming it without changing
    // this text still compiles but loses the signal.
    d->developerMode.connectToSignal(QStringLiteral("TerminalEnabledChanged"), this,
                                     SLOT(onTerminalEnabledChanged(bool)));
}

// Defined here because destroying the unique_ptr needs the complete private class, which the
// header only declares.
SettingsBlocker::~SettingsBlocker() = default;

QStringList SettingsBlocker::lockscreenShortcuts() const
{
    QStringList shortcuts = d->shortcuts.value().toStringList();
    for (const QString &blocked : blockedShortcuts())
        shortcuts.removeAll(blocked);
    return shortcuts;
}

QStringList SettingsBlocker::blockedShortcuts() const
{
    return d->blocked();
}

void SettingsBlocker::updateLockscreenShortcuts(const QStringList &desktopFiles)
{
    const QStringList current = lockscreenShortcuts();
    QStringList merged;
    // Entries that are not desktop files, or not shown now, keep their relative order at the
    // front; the shown files follow in the given order. With current [a.desktop,
    // system_settings/x, b.desktop] and shown [b.desktop, a.desktop] the result is
    // [system_settings/x, b.desktop, a.desktop].
    for (const QString &entry : current) {
        if (!isDesktopFile(entry) || !desktopFiles.contains(entry))
            merged.append(entry);
    }
    for (const QString &file : desktopFiles) {
        if (!merged.contains(file))
            merged.append(file);
    }
    // A second merge of the same files gives an equal list and writes nothing, which ends the
    // round trip through the stored value's change signal.
    if (merged != current)
        d->shortcuts.set(merged);
}

bool SettingsBlocker::isDesktopFile(const QString &file) const
{
    // Judges by the text after the last dot and does not look for the file: "a.desktop" passes,
    // "a.desktop.bak" does not.
    return QFileInfo(file).suffix() == QLatin1String("desktop");
}

void SettingsBlocker::onTerminalEnabledChanged(bool enabled)
{
    // Reached from the first reply and from the signal. The flag starts as false, so the terminal
    // stays blocked until one of them reports true.
    if (enabled == d->terminalEnabled)
        return;
    d->terminalEnabled = enabled;
    d->publish(true);
    QStringList stored = d->shortcuts.value().toStringList();
    if (stored.removeOne(Terminal))
        d->shortcuts.set(stored);
}
