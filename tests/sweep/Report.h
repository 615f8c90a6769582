#pragma once
// A caller's report to the conductor: one JSON object per line on the descriptor the plan names.

#include <boost/json.hpp>

#include <cstdio>

namespace Sweep {

class Report {
public:
    explicit Report(int descriptor);
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    void write(const boost::json::object &line);

private:
    std::FILE *m_file;
};

} // namespace Sweep
