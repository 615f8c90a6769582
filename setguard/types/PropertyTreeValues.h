#pragma once

#include <boost/property_tree/ptree.hpp>
#include <string>
#include <type_traits>

/// For the sources that parse: one leaf of a property tree as a value of a setting.
namespace Setguard::Types::PropertyTreeValues {

/// A string is the text as it stands; numbers and booleans go through the tree's stream
/// conversion, which allows surrounding white space and throws ptree_bad_data on anything else.
template <typename T>
T single(const boost::property_tree::ptree &node)
{
    if constexpr (std::is_same_v<T, std::string>)
        return node.data();
    else
        return node.get_value<T>();
}

} // namespace Setguard::Types::PropertyTreeValues
