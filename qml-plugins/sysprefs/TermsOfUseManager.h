#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

/// The platform's terms of use and the vendor's terms and summary, each as [title, body] in the
/// best language found for a locale name, falling back to English.
class TermsOfUseManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString vendorPath READ vendorPath WRITE setVendorPath NOTIFY vendorPathChanged)
    Q_PROPERTY(bool hasVendorTermsOfUse READ hasVendorTermsOfUse NOTIFY vendorPathChanged)

public:
    static constexpr const char *DefaultPlatformDirectory = "/usr/share/vinta-settings/platform-eula";

    explicit TermsOfUseManager(QObject *parent = nullptr);
    TermsOfUseManager(const QString &platformDirectory, QObject *parent);

    QString vendorPath() const { return m_vendorPath; }
    void setVendorPath(const QString &path);
    bool hasVendorTermsOfUse() const;

    Q_INVOKABLE QStringList platformTermsOfUse(const QString &localeName) const;
    Q_INVOKABLE QStringList vendorTermsOfUse(const QString &localeName) const;
    Q_INVOKABLE QStringList vendorTermsSummary(const QString &localeName) const;

signals:
    void vendorPathChanged();

private:
    QStringList load(const QString &namePrefix, const QString &localeName) const;

    QString m_platformDirectory;
    QString m_vendorPath;
};
