#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace DevicePortgateTest {

/// libudev reads a umockdev test bed only when umockdev's library is preloaded: the suite starts
/// itself again with it, once, before any test runs. False when that could not be done.
inline bool preloadUmockdev()
{
    const char *current = std::getenv("LD_PRELOAD");
    if (current && std::strstr(current, "libumockdev-preload"))
        return true;
    std::ifstream cmdline("/proc/self/cmdline");
    std::vector<std::string> words;
    for (std::string word; std::getline(cmdline, word, '\0');)
        words.push_back(word);
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string preload = "libumockdev-preload.so.0";
    ::setenv("LD_PRELOAD", (preload + (current ? std::string(":") + current : "")).c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
    return false;
}

} // namespace DevicePortgateTest
