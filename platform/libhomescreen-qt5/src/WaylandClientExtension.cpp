/*
 * Watches the compositor's registry for one global and keeps track of whether it is bound.
 * Constructing an extension opens a registry on Qt's display; its events pass through static
 * callbacks to the private object, which has the subclass bind a matching global and signals the
 * change. Removal of that same global makes the extension inactive again.
 */
#include <homescreen-qt5/WaylandClientExtension_p.h>

#include <QDebug>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <algorithm>
#include <cstring>
#include <wayland-client.h>

namespace HomescreenClient {

namespace {

struct ::wl_display *qtWaylandDisplay()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native)
        return nullptr;
    return static_cast<struct ::wl_display *>(native->nativeResourceForIntegration("wl_display"));
}

} // namespace

// The registry is our own rather than Qt's, because Qt's does not report globals that go away.
struct RegistryListener {
    static void global(void *data, struct ::wl_registry *registry, uint32_t name, const char *interface,
                       uint32_t version)
    {
        static_cast<WaylandClientExtensionPrivate *>(data)->globalAdded(registry, name, interface, version);
    }
    static void globalRemove(void *data, struct ::wl_registry *, uint32_t name)
    {
        static_cast<WaylandClientExtensionPrivate *>(data)->globalRemoved(name);
    }
};

// libwayland keeps a pointer to this table, not a copy, so it must outlive each registry. The
// entries stand in the order of the protocol's events.
static const struct wl_registry_listener registryListener = {RegistryListener::global, RegistryListener::globalRemove};

WaylandClientExtensionPrivate::WaylandClientExtensionPrivate() = default;

WaylandClientExtensionPrivate::~WaylandClientExtensionPrivate()
{
    // Once the application object is going, Qt's connection may already be closed.
    if (m_registry && qGuiApp)
        wl_registry_destroy(m_registry);
}

void WaylandClientExtensionPrivate::startWatching()
{
    struct ::wl_display *display = qtWaylandDisplay();
    if (!display) {
        qWarning() << "Not on a Wayland display: the compositor's extensions are not available";
        return;
    }
    m_registry = wl_display_get_registry(display);
    // The callbacks get this object back as their data pointer.
    wl_registry_add_listener(m_registry, &registryListener, this);
}

void WaylandClientExtensionPrivate::globalAdded(struct ::wl_registry *registry, uint32_t name, const char *interface,
                                                uint32_t version)
{
    Q_Q(WaylandClientExtension);
    const struct ::wl_interface *wanted = q->extensionInterface();
    // While one global is bound, further ones of the same interface are ignored and not
    // remembered.
    if (m_active || !wanted || std::strcmp(interface, wanted->name) != 0)
        return;
    // Binding above either side's version is a protocol error: with version 3 advertised and 1
    // known here, 1 is bound.
    const auto bound = std::min<uint32_t>(version, static_cast<uint32_t>(wanted->version));
    q->bind(registry, static_cast<int>(name), static_cast<int>(bound));
    m_boundName = name;
    // Set after the bind and before the signal, so that a slot sees isActive() true and a usable
    // binding.
    m_active = true;
    emit q->activeChanged();
}

void WaylandClientExtensionPrivate::globalRemoved(uint32_t name)
{
    Q_Q(WaylandClientExtension);
    // Removals are announced for every global by number alone, so the number kept at binding picks
    // out ours.
    if (!m_active || name != m_boundName)
        return;
    m_active = false;
    m_boundName = 0;
    emit q->activeChanged();
}

WaylandClientExtension::WaylandClientExtension(WaylandClientExtensionPrivate &dd, QObject *parent)
    : QObject(dd, parent)
{
    // Registry events are dispatched from the event loop only, so none reaches the subclass
    // before its construction is complete.
    d_func()->startWatching();
}

WaylandClientExtension::~WaylandClientExtension() = default;

bool WaylandClientExtension::isActive() const
{
    return d_func()->m_active;
}

} // namespace HomescreenClient
