#include "Plan.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace json = boost::json;

namespace Sweep {

std::string Method::where() const
{
    return name() + " at " + path + " of " + destination + " on the " + bus + " bus";
}

json::value toJson(const Plan &plan)
{
    json::array targets;
    for (const Target &target : plan.targets) {
        json::array methods;
        for (const Method &method : target.methods)
            methods.push_back(json::array{method.bus.c_str(), method.destination.c_str(), method.path.c_str(),
                                          method.interface.c_str(), method.member.c_str(), method.signature.c_str()});
        json::array logs, descriptors;
        for (const std::string &log : target.logs)
            logs.push_back(json::string(log));
        for (const int descriptor : target.logDescriptors)
            descriptors.push_back(descriptor);
        targets.push_back(json::object{{"program", target.program},
                                       {"pid", target.pid},
                                       {"logs", std::move(logs)},
                                       {"logDescriptors", std::move(descriptors)},
                                       {"methods", std::move(methods)}});
    }
    json::array sequence;
    for (const auto &[method, label] : plan.sequence)
        sequence.push_back(json::array{method, label.c_str()});
    return json::object{{"caller", plan.caller},           {"timeoutMs", plan.timeoutMs},
                        {"report", plan.reportDescriptor}, {"calls", plan.calls},
                        {"inFlight", plan.inFlight},       {"sequence", std::move(sequence)},
                        {"targets", std::move(targets)}};
}

Plan planFromJson(const json::value &value)
{
    const json::object &object = value.as_object();
    Plan plan;
    plan.caller = json::value_to<std::string>(object.at("caller"));
    plan.timeoutMs = json::value_to<int>(object.at("timeoutMs"));
    plan.reportDescriptor = json::value_to<int>(object.at("report"));
    plan.calls = json::value_to<int>(object.at("calls"));
    plan.inFlight = json::value_to<int>(object.at("inFlight"));
    for (const json::value &entry : object.at("sequence").as_array())
        plan.sequence.emplace_back(json::value_to<std::size_t>(entry.as_array().at(0)),
                                   json::value_to<std::string>(entry.as_array().at(1)));
    for (const json::value &entry : object.at("targets").as_array()) {
        const json::object &t = entry.as_object();
        Target target;
        target.program = json::value_to<std::string>(t.at("program"));
        target.pid = json::value_to<pid_t>(t.at("pid"));
        target.logs = json::value_to<std::vector<std::string>>(t.at("logs"));
        target.logDescriptors = json::value_to<std::vector<int>>(t.at("logDescriptors"));
        for (const json::value &m : t.at("methods").as_array()) {
            const auto fields = json::value_to<std::vector<std::string>>(m);
            target.methods.push_back(
                {fields.at(0), fields.at(1), fields.at(2), fields.at(3), fields.at(4), fields.at(5)});
        }
        plan.targets.push_back(std::move(target));
    }
    return plan;
}

Plan readPlan(const std::string &file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error("could not read the plan " + file);
    return planFromJson(json::parse(text.str()));
}

void writePlan(const Plan &plan, const std::string &file)
{
    std::ofstream out(file);
    out << json::serialize(toJson(plan));
    if (!out)
        throw std::runtime_error("could not write the plan " + file);
}

const char *nameOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Answered:
        return "answered";
    case Outcome::ServiceError:
        return "error";
    case Outcome::BusError:
        return "bus error";
    case Outcome::TimedOut:
        return "timed out";
    case Outcome::Failed:
        break;
    }
    return "failed";
}

Outcome outcomeNamed(const std::string &name)
{
    for (const Outcome outcome :
         {Outcome::Answered, Outcome::ServiceError, Outcome::BusError, Outcome::TimedOut, Outcome::Failed}) {
        if (name == nameOf(outcome))
            return outcome;
    }
    throw std::runtime_error("unknown outcome " + name);
}

bool isRefusal(const std::string &errorName)
{
    std::string lower = errorName;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char *word : {"accessdenied", "unauthori", "notauthori", "permission", "notallowed", "notpermitted",
                             "forbidden", "refused", "denied", "notprivileged"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace Sweep
