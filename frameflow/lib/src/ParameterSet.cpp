/*
 * Owns parameters by id and forwards text reads and writes to them. Unknown ids give an empty
 * string or false, and everything still registered is deleted with the set.
 */
#include "frameflow/internal/ParameterSet.h"

namespace Talvor {
namespace FrameFlow {
namespace Internal {

ParameterSet::~ParameterSet()
{
    clear();
}

bool ParameterSet::registerParameter(unsigned int id, Parameter *parameter)
{
    // A duplicate id returns false and keeps the earlier parameter; the refused one still belongs
    // to the caller.
    return m_parameters.emplace(id, parameter).second;
}

void ParameterSet::registerParameters(std::map<unsigned int, Parameter *> parameters)
{
    // The old parameters are deleted before the new map moves in, so the new map must not reuse
    // their pointers.
    clear();
    m_parameters = std::move(parameters);
}

Parameter *ParameterSet::find(unsigned int id) const
{
    const auto found = m_parameters.find(id);
    return found == m_parameters.end() ? nullptr : found->second;
}

std::string ParameterSet::range(unsigned int id) const
{
    const Parameter *parameter = find(id);
    return parameter ? parameter->range() : std::string();
}

std::string ParameterSet::get(unsigned int id) const
{
    const Parameter *parameter = find(id);
    return parameter ? parameter->get() : std::string();
}

bool ParameterSet::set(unsigned int id, const std::string &text)
{
    Parameter *parameter = find(id);
    return parameter && parameter->set(text);
}

bool ParameterSet::change(unsigned int id, const std::string &text)
{
    // The cast gives null both for an unknown id and for a parameter that is not a
    // ReadOnlyParameter, so one test covers both.
    auto *parameter = dynamic_cast<ReadOnlyParameter *>(find(id));
    if (!parameter)
        return false;
    parameter->assign(text);
    return true;
}

void ParameterSet::clear()
{
    for (auto &entry : m_parameters)
        delete entry.second;
    m_parameters.clear();
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
