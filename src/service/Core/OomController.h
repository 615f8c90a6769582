#pragma once
#include <memory>

namespace Core {

class OomControllerPrivate;

/// The OOM settings of the user's processes, read from "oom.cfg" when created.
class OomController {
public:
    OomController();
    OomController(const OomController &) = delete;
    OomController &operator=(const OomController &) = delete;
    virtual ~OomController();
    /// -100 for bit 0 of the flags (a debug start), and -100 more for bit 1.
    static int scoreAdjustment(int flags);
    int checkInterval() const;
    int lowMemoryCheckInterval() const;
    int unfreezeTimeout() const;

private:
    std::unique_ptr<OomControllerPrivate> d;
};

} // namespace Core
