// Boost.JSON, which every platform stand-in's configuration, scripts and call records use
// (platform/standin).
#include <boost/json.hpp>
