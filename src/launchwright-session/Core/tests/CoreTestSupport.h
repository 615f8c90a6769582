#pragma once

#include "support/qt/SpinUntil.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QThread>
#include <ostream>
#include <string>
#include <vector>

// Readable failures for byte-array lists, and the conversions the tests compare with.
inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}

inline std::vector<std::string> toStd(const QList<QByteArray> &list)
{
    std::vector<std::string> result;
    for (const QByteArray &item : list)
        result.push_back(item.toStdString());
    return result;
}

