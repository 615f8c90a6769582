/*
 * Turns text settings into typed values with limits. Setting runs validation first and stores the
 * adjusted text only if that passes; the numeric kinds validate by converting the text and
 * comparing the result with inclusive bounds. The discrete kinds work from a list of allowed texts
 * instead.
 */
#include "frameflow/internal/Parameter.h"

#include <cstdio>
#include <sstream>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

namespace {

template <typename T>
std::string rangeText(T minimum, T maximum)
{
    std::ostringstream text;
    text << minimum << "-" << maximum;
    return text.str();
}

} // namespace

bool Parameter::set(const std::string &text)
{
    // Rejected text leaves the stored value untouched, and adjust sees only text that passed.
    if (!validate(text))
        return false;
    m_value = adjust(text);
    return true;
}

IntParameter::IntParameter(int minimum, int maximum, const std::string &initial)
    : TypedParameter<int>(initial)
    , m_minimum(minimum)
    , m_maximum(maximum)
{
    // The initial text is converted without a range check, so the caller must pass one within the
    // bounds.
    convert(initial, &m_converted);
}

std::string IntParameter::range() const
{
    return rangeText(m_minimum, m_maximum);
}

bool IntParameter::validate(const std::string &text) const
{
    int value = 0;
    return convert(text, &value) && value >= m_minimum && value <= m_maximum;
}

bool IntParameter::convert(const std::string &text, int *out) const
{
    // The %i conversion takes the base from the prefix: "0x10" reads as 16 and "010" as 8.
    return std::sscanf(text.c_str(), "%i", out) == 1;
}

FloatParameter::FloatParameter(float minimum, float maximum, const std::string &initial)
    : TypedParameter<float>(initial)
    , m_minimum(minimum)
    , m_maximum(maximum)
{
    convert(initial, &m_converted);
}

std::string FloatParameter::range() const
{
    return rangeText(m_minimum, m_maximum);
}

bool FloatParameter::validate(const std::string &text) const
{
    float value = 0;
    // A NaN fails both comparisons and is therefore refused.
    return convert(text, &value) && value >= m_minimum && value <= m_maximum;
}

bool FloatParameter::convert(const std::string &text, float *out) const
{
    return std::sscanf(text.c_str(), "%f", out) == 1;
}

std::string DiscreteParameterMixin::textRange() const
{
    std::string text;
    for (const auto &allowed : m_texts) {
        if (!text.empty())
            text += ",";
        text += allowed;
    }
    return text;
}

std::size_t DiscreteParameterMixin::index(const std::string &text) const
{
    std::size_t at = 0;
    while (at < m_texts.size() && m_texts[at] != text)
        ++at;
    // Text that is not in the list yields the list's size, so callers must check for that before
    // indexing.
    return at;
}

bool MappedIntParameter::convert(const std::string &, int *out) const
{
    *out = mapped();
    return true;
}

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
