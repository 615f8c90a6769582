#pragma once

#include "Core/Error.h"

#include <QMetaType>
#include <QObject>
#include <functional>
#include <memory>

namespace Core {

class CGroupHelperPrivate;

/// The client of the system's cgroup helper, which creates and delegates the user's hierarchies.
class CGroupHelper : public QObject {
    Q_OBJECT
public:
    static const QString ServiceName;
    static const QString ObjectPath;
    static const QString InterfaceName;

    /// Receives the user's subtree path (beginning with "/") and the call's error.
    using CreateUserHierarchiesCb = std::function<void(const QString &userPath, const Error &error)>;

    explicit CGroupHelper(QObject *parent = nullptr);
    ~CGroupHelper() override;

    /// Asks for the user's hierarchies without waiting; the callback runs once with the answer.
    Q_INVOKABLE void createUserHierarchies(uint userId, const Core::CGroupHelper::CreateUserHierarchiesCb &callback);

private:
    std::unique_ptr<CGroupHelperPrivate> d;
};

} // namespace Core

Q_DECLARE_METATYPE(Core::CGroupHelper::CreateUserHierarchiesCb)
