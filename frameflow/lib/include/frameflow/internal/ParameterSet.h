#pragma once

#include "frameflow/internal/Parameter.h"

#include <map>
#include <string>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// The parameters of one codec or camera by identifier; owns them.
class ParameterSet {
public:
    ParameterSet() = default;
    ParameterSet(const ParameterSet &) = delete;
    ParameterSet &operator=(const ParameterSet &) = delete;
    virtual ~ParameterSet();

    /// False, without taking the parameter, when the identifier is present already.
    bool registerParameter(unsigned int id, Parameter *parameter);
    /// Deletes the parameters held and takes the given ones.
    void registerParameters(std::map<unsigned int, Parameter *> parameters);
    Parameter *find(unsigned int id) const;

    virtual std::string range(unsigned int id) const;
    std::string get(unsigned int id) const;
    bool set(unsigned int id, const std::string &text);
    /// Replaces the value of a read-only parameter; false for any other.
    bool change(unsigned int id, const std::string &text);

private:
    void clear();

    std::map<unsigned int, Parameter *> m_parameters;
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
