#pragma once

#include <QObject>
#include <QString>

/// The USB modes' names as the USB mode service speaks them. None is empty, so an empty mode always
/// means "not known yet".
class QUsbMode : public QObject {
    Q_OBJECT
public:
    struct Mode {
        static const QString Undefined;
        static const QString Ask;
        static const QString Charging;
        static const QString Charger;
        static const QString MTP;
        static const QString Developer;
        static const QString PCSuite;
        static const QString MassStorage;
        static const QString Adb;
        static const QString Diag;
        static const QString Host;
        static const QString ConnectionSharing;
        static const QString Busy;
    };

    explicit QUsbMode(QObject *parent = nullptr);
};
