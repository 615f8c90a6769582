/*
 * Defines the mode names as the exact texts exchanged with the USB mode service, which can differ
 * from the identifiers: Charging is "charging_only". They are built during static initialization,
 * so static objects in other source files cannot rely on them in their constructors.
 */
#include "qusbmoded/qusbmode.h"

const QString QUsbMode::Mode::Undefined = QStringLiteral("undefined");
const QString QUsbMode::Mode::Ask = QStringLiteral("ask");
const QString QUsbMode::Mode::Charging = QStringLiteral("charging_only");
const QString QUsbMode::Mode::Charger = QStringLiteral("dedicated_charger");
const QString QUsbMode::Mode::MTP = QStringLiteral("mtp_mode");
const QString QUsbMode::Mode::Developer = QStringLiteral("developer_mode");
const QString QUsbMode::Mode::PCSuite = QStringLiteral("pc_suite");
const QString QUsbMode::Mode::MassStorage = QStringLiteral("mass_storage");
const QString QUsbMode::Mode::Adb = QStringLiteral("adb_mode");
const QString QUsbMode::Mode::Diag = QStringLiteral("diag_mode");
const QString QUsbMode::Mode::Host = QStringLiteral("host_mode");
const QString QUsbMode::Mode::ConnectionSharing = QStringLiteral("connection_sharing");
const QString QUsbMode::Mode::Busy = QStringLiteral("busy");

QUsbMode::QUsbMode(QObject *parent)
    : QObject(parent)
{
}
