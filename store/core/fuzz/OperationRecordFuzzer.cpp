// A completed-operation record on arbitrary bytes. Whatever they claim, reading stays within them (no
// read lifts the process's peak memory by 256 MiB, which a plain replay notices as well as the
// fuzzer's own limit), and a record that reads is written and read back to the same operation.
#include "OperationRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/resource.h>

namespace {

constexpr long GrowthLimitKb = 256 * 1024;

long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool same(const Core::Operation &a, const Core::Operation &b)
{
    const auto &x = a.initiator();
    const auto &y = b.initiator();
    return a.id() == b.id() && a.type() == b.type() && a.status() == b.status() && a.error() == b.error() &&
           a.packageId() == b.packageId() && a.packagePath() == b.packagePath() && x.busName() == y.busName() &&
           x.executablePath() == y.executablePath() && x.identityDetail() == y.identityDetail() &&
           x.applicationId() == y.applicationId() && x.connectionName() == y.connectionName();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const long peakBefore = peakKb();
    std::optional<Core::Operation> operation;
    try {
        operation = Core::OperationRecord::read(std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const std::exception &) {
    }
    if (peakKb() - peakBefore > GrowthLimitKb)
        std::abort();
    if (!operation)
        return 0;
    std::ostringstream out;
    Core::OperationRecord::write(out, *operation);
    if (!same(Core::OperationRecord::read(out.str()), *operation))
        std::abort();
    return 0;
}
