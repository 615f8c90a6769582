#pragma once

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

/// Runs the Qt event loop until the predicate holds; false when ten seconds pass first.
template <typename Predicate>
bool spinUntil(Predicate predicate, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
