#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Talvor {
namespace FrameFlow {
namespace Internal {

/// A setting of a codec or camera, set and read as text.
class Parameter {
public:
    Parameter() = default;
    explicit Parameter(std::string value)
        : m_value(std::move(value))
    {
    }
    virtual ~Parameter() = default;

    /// The accepted values as text; "-" when any text goes.
    virtual std::string range() const { return "-"; }
    /// Takes the text when it validates, adjusted; false otherwise.
    virtual bool set(const std::string &text);
    /// Replaces the value without any check.
    virtual void assign(const std::string &text) { m_value = text; }
    virtual std::string get() const { return m_value; }
    virtual bool validate(const std::string &) const { return true; }
    virtual std::string adjust(const std::string &text) const { return text; }

protected:
    std::string m_value;
};

/// A value that users may only read; its module updates it with `ParameterSet::change`.
class ReadOnlyParameter : public Parameter {
public:
    explicit ReadOnlyParameter(std::string value)
        : Parameter(std::move(value))
    {
    }
    bool set(const std::string &) override { return false; }
};

/// A parameter that also keeps its value converted to T.
template <typename T>
class TypedParameter : public Parameter {
public:
    using Parameter::Parameter;

    bool set(const std::string &text) override { return Parameter::set(text) && convert(text, &m_converted); }
    virtual T value() const { return m_converted; }
    virtual bool convert(const std::string &text, T *out) const = 0;

protected:
    T m_converted{};
};

/// An integer in an inclusive range, read as C reads "%i" (so hexadecimal and octal too).
class IntParameter : public TypedParameter<int> {
public:
    IntParameter(int minimum, int maximum, const std::string &initial);

    std::string range() const override;
    bool validate(const std::string &text) const override;
    bool convert(const std::string &text, int *out) const override;

private:
    int m_minimum;
    int m_maximum;
};

/// A number in an inclusive range, read as C reads "%f".
class FloatParameter : public TypedParameter<float> {
public:
    FloatParameter(float minimum, float maximum, const std::string &initial);

    std::string range() const override;
    bool validate(const std::string &text) const override;
    bool convert(const std::string &text, float *out) const override;

private:
    float m_minimum;
    float m_maximum;
};

/// A choice among fixed texts (case matters).
class DiscreteParameterMixin {
public:
    explicit DiscreteParameterMixin(std::vector<std::string> texts)
        : m_texts(std::move(texts))
    {
    }
    virtual ~DiscreteParameterMixin() = default;

    /// The texts joined by ",".
    std::string textRange() const;
    bool isAllowed(const std::string &text) const { return index(text) < m_texts.size(); }
    /// The position of the first equal text, or the number of texts when none is equal.
    std::size_t index(const std::string &text) const;

protected:
    std::vector<std::string> m_texts;
};

/// A choice among fixed texts, each standing for a value of type T.
template <typename T>
class MappedParameter : public TypedParameter<T>, public DiscreteParameterMixin {
public:
    MappedParameter(std::vector<std::string> texts, std::vector<T> values, std::string initial)
        : TypedParameter<T>(std::move(initial))
        , DiscreteParameterMixin(std::move(texts))
        , m_values(std::move(values))
    {
    }

    std::string range() const override { return textRange(); }
    bool validate(const std::string &text) const override { return isAllowed(text); }
    T value() const override { return mapped(); }

protected:
    T mapped() const
    {
        const std::size_t at = index(this->m_value);
        return at < m_values.size() ? m_values[at] : T{};
    }

    std::vector<T> m_values;
};

class MappedIntParameter : public MappedParameter<int> {
public:
    using MappedParameter<int>::MappedParameter;

    /// Stores the value mapped to the current text, which `set` has already replaced.
    bool convert(const std::string &, int *out) const override;
};

} // namespace Internal
} // namespace FrameFlow
} // namespace Talvor
