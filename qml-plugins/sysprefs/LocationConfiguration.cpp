#include "LocationConfiguration.h"

#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QVariantMap>
#include <mlite5/MGConfItem.h>

namespace {

QString agreementText(const QString &prefix)
{
    const QString locale = QLocale().name();
    QString path = prefix + locale + QStringLiteral(".html");
    if (!QFile::exists(path)) {
        qWarning() << "No agreement found for" << locale << ", falling back to english";
        path = prefix + QStringLiteral("en_US.html");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return qtTrId("settings_location-la-no_agreement_text_found");
    const QByteArray content = file.readAll();
    // The text ends at a NUL byte, as a C string would.
    return QString::fromUtf8(content.left(content.indexOf('\0') < 0 ? content.size() : content.indexOf('\0')));
}

} // namespace

LocationConfiguration::LocationConfiguration(QObject *parent)
    : GlobalSettings(parent)
{
}

QString LocationConfiguration::agnssAgreementText() const
{
    return agreementText(QString::fromLatin1(AgnssAgreementPrefix));
}

QString LocationConfiguration::lbsAgreementText() const
{
    return agreementText(QString::fromLatin1(LbsAgreementPrefix));
}

bool LocationConfiguration::agnssAvailable() const
{
    return QFile::exists(QString::fromLatin1(PositioningDaemon));
}

void LocationConfiguration::saveAgnssProxyEnabled(bool enabled)
{
    MGConfItem item(QString::fromLatin1(AgnssKey));
    item.set(QVariantMap{{QString::fromLatin1(AgnssEnabledEntry), enabled}});
    // The item goes with this call: the write must have reached dconf before, or a read right after
    // would not see it.
    item.sync();
}

bool LocationConfiguration::restoreAgnssProxyEnabled()
{
    MGConfItem item(QString::fromLatin1(AgnssKey));
    return item.value().toMap().value(QString::fromLatin1(AgnssEnabledEntry), false).toBool();
}
