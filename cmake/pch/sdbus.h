// sdbus-c++, whose templates every generated adaptor and proxy instantiates, for targets that use
// it (cmake/BuildCost.cmake).
#include <sdbus-c++/sdbus-c++.h>
