#pragma once

#include "support/StandIn.h"

#include <QFile>
#include <QString>
#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

// Helpers the tests of the runtime manager share; one definition, so the test files still compile
// together in one unity batch.

/// The whole file, or an empty string when it cannot be read.
inline std::string readAll(const std::filesystem::path &path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

/// The calls of one member that a stand-in recorded.
inline std::vector<boost::json::object> recorded(const TestSupport::StandIn &standIn, const std::string &member)
{
    std::vector<boost::json::object> result;
    for (const boost::json::object &record : standIn.records()) {
        if (record.at("member").as_string() == member)
            result.push_back(record);
    }
    return result;
}
