// GoogleTest and GoogleMock, for test binaries (cmake/BuildCost.cmake).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
