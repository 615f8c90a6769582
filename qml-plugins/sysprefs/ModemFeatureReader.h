#pragma once

#include <QObject>
#include <QString>

/// The modem software variant named by the modem's features file.
class ModemFeatureReader : public QObject {
    Q_OBJECT
    /// Read from the file at each access; empty when the file or its key is missing.
    Q_PROPERTY(QString variant READ variant CONSTANT)

public:
    static constexpr const char *DefaultFeaturesFile = "/usr/share/modem-software/features.ini";

    explicit ModemFeatureReader(QObject *parent = nullptr);
    ModemFeatureReader(const QString &featuresFile, QObject *parent);

    QString variant() const;

private:
    QString m_featuresFile;
};
