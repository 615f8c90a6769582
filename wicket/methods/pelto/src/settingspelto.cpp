/*
 * Keeps a page's view of the method in step with the daemon's options. A request for certificates
 * raises the updating flag and reads the option; its immediate answer and later change notices
 * both pass through updateCerts, which lowers the flag once a real list arrives. The limit and the
 * user's count are not cached: their getters read the option each time, and the signals only tell
 * the page to read again.
 */
#include "settingspelto.h"

#include "peltopaths.h"

namespace {

// What the method answers while it fetches the list from the client.
const QStringList FetchingMarker{QStringLiteral(".")};

} // namespace

SettingsPelto::SettingsPelto(QObject *parent)
    : FactorSettingsBase(parent, QStringLiteral("pelto"))
{
    updateCertList();
}

SettingsPelto::~SettingsPelto() = default;

QStringList SettingsPelto::certList() const
{
    return m_certList;
}

bool SettingsPelto::certListIsUpdating() const
{
    return m_certListIsUpdating;
}

int SettingsPelto::maxAttempts() const
{
    return getOption(0, PeltoKeys::MaxAttempts).toInt();
}

uint SettingsPelto::uid() const
{
    return m_uid;
}

void SettingsPelto::setUid(uint uid)
{
    if (uid == m_uid)
        return;
    m_uid = uid;
    Q_EMIT uidChanged();
    // The count is looked up under m_uid, so another user means another count although no option
    // has changed.
    Q_EMIT currentAttemptsChanged();
}

int SettingsPelto::currentAttempts() const
{
    return getOption(m_uid, PeltoKeys::Attempts).toInt();
}

void SettingsPelto::updateCertList()
{
    m_certListIsUpdating = true;
    Q_EMIT certListIsUpdatingChanged();
    updateCerts(getOption(0, PeltoKeys::Certs));
}

void SettingsPelto::handleOptionChanged(uint uid, const QString &key, const QVariant &value)
{
    if (key == PeltoKeys::Certs)
        updateCerts(value);
    else if (key == PeltoKeys::MaxAttempts)
        Q_EMIT maxAttemptsChanged();
    else if (key == PeltoKeys::Attempts && uid == m_uid)
        Q_EMIT currentAttemptsChanged();
}

void SettingsPelto::updateCerts(const QVariant &value)
{
    // A value that cannot become a list leaves the old list in place and the updating flag raised.
    if (!value.canConvert<QStringList>())
        return;
    const QStringList list = value.toStringList();
    // The list ["."] means that the client is still being asked, so the flag stays up until
    // handleOptionChanged brings the result. An empty list is a result and ends the update.
    if (list == FetchingMarker)
        return;
    m_certListIsUpdating = false;
    Q_EMIT certListIsUpdatingChanged();
    if (list != m_certList)
        m_certList = list;
    Q_EMIT certListChanged();
}
