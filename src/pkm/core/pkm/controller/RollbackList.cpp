#include "controller/RollbackList.h"

#include "common/Log.h"

#include <exception>

namespace Core::PKM {

RollbackList::~RollbackList()
{
    if (m_committed)
        return;
    try {
        for (auto action = m_actions.rbegin(); action != m_actions.rend(); ++action)
            (*action)();
    } catch (const std::exception &e) {
        // An undo that fails leaves the system in a state the earlier undos were not written for.
        Common::Log(Common::LogLevel::Error) << "Can not rollback";
        Common::Log(Common::LogLevel::Error) << e.what();
    }
}

void RollbackList::append(Action action)
{
    m_actions.push_back(std::move(action));
}

} // namespace Core::PKM
