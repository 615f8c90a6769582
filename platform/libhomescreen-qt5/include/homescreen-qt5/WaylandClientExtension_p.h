#pragma once

#include <homescreen-qt5/WaylandClientExtension.h>

#include <QtCore/private/qobject_p.h>

#include <cstdint>

struct wl_registry;

namespace HomescreenClient {

/// The private part of a WaylandClientExtension, from which the subclasses' private parts derive.
class WaylandClientExtensionPrivate : public QObjectPrivate {
    Q_DECLARE_PUBLIC(WaylandClientExtension)

public:
    WaylandClientExtensionPrivate();
    ~WaylandClientExtensionPrivate() override;

    void startWatching();
    void globalAdded(struct ::wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    void globalRemoved(uint32_t name);

private:
    friend class WaylandClientExtension;

    struct ::wl_registry *m_registry = nullptr;
    uint32_t m_boundName = 0;
    bool m_active = false;
};

} // namespace HomescreenClient
