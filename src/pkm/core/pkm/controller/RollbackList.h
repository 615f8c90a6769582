#pragma once

#include <functional>
#include <vector>

namespace Core::PKM {

/// The undo actions of an operation that changes the system. Unless committed, the list runs them
/// when it is destroyed, the last appended first, so that an operation left by an exception takes
/// back what it did.
class RollbackList {
public:
    using Action = std::function<void()>;

    RollbackList() = default;
    RollbackList(const RollbackList &) = delete;
    RollbackList &operator=(const RollbackList &) = delete;
    /// An action that throws stops the rollback: the failure is logged and the earlier actions are
    /// dropped unrun.
    ~RollbackList();

    void append(Action action);
    /// The operation succeeded: the actions are dropped unrun.
    void commit() { m_committed = true; }

private:
    bool m_committed = false;
    std::vector<Action> m_actions;
};

} // namespace Core::PKM
