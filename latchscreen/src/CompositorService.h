#pragma once

#include <QDBusAbstractAdaptor>

namespace Talvor {
class CompositorPrivate;
}

/// The compositor's interface on the system bus while the unlock program holds its name: the
/// visibility of the focused window and the process of the topmost window.
class CompositorService : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tuvomobile.compositor")

public:
    explicit CompositorService(Talvor::CompositorPrivate *parent);

signals:
    void privateTopmostWindowProcessIdChanged(int pid);

public slots:
    /// The process that started the unlock program, which owns what is shown.
    int privateTopmostWindowProcessId();
    /// Shows or hides the focused window; a bus caller's reply follows the change.
    void setUpdatesEnabled(bool enabled);
};
