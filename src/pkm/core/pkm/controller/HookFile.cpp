/*
 * Turns one INI hook file into a Hook. parseHookFile takes the first section, whose name is the
 * service, and walks its keys, handing the values to parseBus and parseHookEvents. Unknown keys
 * are logged and skipped, while a bad value or a missing key throws, so a Hook always has a bus
 * and at least one event.
 */
#include "controller/HookFile.h"

#include "common/Log.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace pt = boost::property_tree;

namespace Core::PKM {
namespace {

BusType parseBus(const std::string &value, const std::string &path)
{
    if (value == "system")
        return BusType::System;
    if (value == "session")
        return BusType::Session;
    throw std::logic_error("Hook file " + path + " as it has invalid 'bus' key");
}

EventType parseEvent(const std::string &piece)
{
    static const std::map<std::string, EventType> events{
        {"Install", EventType::Install},
        {"Upgrade", EventType::Upgrade},
        {"Remove", EventType::Remove},
    };
    const auto found = events.find(piece);
    if (found == events.end())
        throw std::logic_error("Invalid event " + piece);
    return found->second;
}

std::logic_error incomplete(const std::string &path)
{
    return std::logic_error("Hook " + path + " does not contain bus type or has no events");
}

} // namespace

std::set<EventType> parseHookEvents(const std::string &value)
{
    std::set<EventType> events;
    std::istringstream pieces(value);
    std::string piece;
    // "Install,Remove," yields two pieces and stops, as nothing follows the last comma. "Install,
    // Remove" fails on the piece " Remove", and "," on its empty first piece.
    while (std::getline(pieces, piece, ','))
        events.insert(parseEvent(piece));
    return events;
}

Hook parseHookFile(const std::string &path)
{
    pt::ptree file;
    pt::read_ini(path, file);
    if (file.empty())
        throw std::logic_error("Unable to find a hook in the " + path);

    // Taking the front entry instead of looking up a path keeps a dotted service name whole. A key
    // written ahead of any section header becomes a childless entry here and is refused as
    // incomplete.
    const auto &[serviceName, section] = file.front();
    if (section.empty())
        throw incomplete(path);

    std::optional<BusType> bus;
    std::set<EventType> events;
    for (const auto &[key, entry] : section) {
        const std::string value = entry.data();
        if (key == "bus") {
            bus = parseBus(value, path);
        } else if (key == "events") {
            events = parseHookEvents(value);
            if (events.empty())
                throw std::logic_error("Hook file " + path + " is not subscribed to any events");
        } else {
            Common::Log(Common::LogLevel::Warning)
                << "Hook file " << path << " has invalid key '" << key << "' skipping key";
        }
    }
    // Catches absent keys; an "events" key with an empty value has already thrown above.
    if (!bus || events.empty())
        throw incomplete(path);
    return Hook(*bus, serviceName, std::move(events));
}

} // namespace Core::PKM
