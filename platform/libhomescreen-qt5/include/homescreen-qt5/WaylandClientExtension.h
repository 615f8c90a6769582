#pragma once

#include <QObject>

struct wl_interface;
struct wl_registry;

namespace HomescreenClient {

class WaylandClientExtensionPrivate;

/// Base of a client of one compositor global: finds the global named by extensionInterface(), has the
/// subclass bind it and reports through isActive()/activeChanged() whether it is bound and present.
class WaylandClientExtension : public QObject {
    Q_OBJECT
    Q_DECLARE_PRIVATE(WaylandClientExtension)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)

public:
    ~WaylandClientExtension() override;

    bool isActive() const;

    /// The global's interface; its version is the highest one bound.
    virtual const struct ::wl_interface *extensionInterface() const = 0;
    /// Binds the global of that name at that version (the lower of the advertised one and the
    /// interface's); called before the extension reports itself active.
    virtual void bind(struct ::wl_registry *registry, int id, int version) = 0;

signals:
    void activeChanged();

protected:
    WaylandClientExtension(WaylandClientExtensionPrivate &dd, QObject *parent = nullptr);
};

} // namespace HomescreenClient
