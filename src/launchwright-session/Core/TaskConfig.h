#pragma once

#include <memory>

namespace Core {

/// The task limits of "/etc/launchwright/tasks.cfg", read once.
class TaskConfig {
public:
    TaskConfig();
    virtual ~TaskConfig();

    /// Tasks one application may have registered; negative means no limit.
    int maxTasksPerApp() const { return *m_maxTasksPerApp; }

private:
    std::unique_ptr<int> m_maxTasksPerApp;
};

} // namespace Core
