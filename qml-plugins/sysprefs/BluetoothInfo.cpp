#include "BluetoothInfo.h"

#include <QDebug>
#include <QFile>

BluetoothInfo::BluetoothInfo(QObject *parent)
    : BluetoothInfo(QString::fromLatin1(DefaultAddressFile), parent)
{
}

BluetoothInfo::BluetoothInfo(const QString &addressFile, QObject *parent)
    : QObject(parent)
{
    QFile file(addressFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open file:" << addressFile;
        return;
    }
    const QByteArray line = file.readLine();
    // The file may carry a NUL-terminated string; what follows the NUL is not part of the address.
    m_address = QString::fromLatin1(line.constData()).toLower().trimmed();
}
