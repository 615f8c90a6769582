#include "Report.h"

#include <stdexcept>
#include <string>

namespace Sweep {

Report::Report(int descriptor)
    : m_file(::fdopen(descriptor, "w"))
{
    if (!m_file)
        throw std::runtime_error("no report descriptor " + std::to_string(descriptor));
}

Report::~Report()
{
    std::fclose(m_file);
}

void Report::write(const boost::json::object &line)
{
    const std::string text = boost::json::serialize(line);
    std::fprintf(m_file, "%s\n", text.c_str());
    std::fflush(m_file);
}

} // namespace Sweep
