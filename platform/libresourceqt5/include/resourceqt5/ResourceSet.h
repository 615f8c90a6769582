#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

/// The client side of the platform's resource policy.
namespace ResourcePolicy {

enum ResourceType { AudioPlaybackType, AudioRecorderType, SnapButtonType };

/// One resource of a set.
class Resource {
public:
    explicit Resource(ResourceType type)
        : m_type(type)
    {
    }
    virtual ~Resource() = default;
    ResourceType type() const { return m_type; }

private:
    ResourceType m_type;
};

/// The camera's shutter key: who holds it gets the key's events first.
class SnapButtonResource : public Resource {
public:
    SnapButtonResource()
        : Resource(SnapButtonType)
    {
    }
};

/// The resources an application class asks for together. The policy's answer arrives as one of
/// the signals, from the event loop.
class ResourceSet : public QObject {
    Q_OBJECT
public:
    static constexpr const char *Service = "org.freedesktop.ohm";
    static constexpr const char *Path = "/org/freedesktop/ohm/ResourcePolicy";
    static constexpr const char *Interface = "org.freedesktop.ohm.ResourcePolicy";
    /// The code of errorCallback when the policy could not be asked at all.
    static constexpr quint32 RequestFailed = 1;

    explicit ResourceSet(const QString &applicationClass, QObject *parent = nullptr, bool alwaysReply = false,
                         bool autoRelease = false);
    ~ResourceSet() override;

    /// False when the set holds a resource of that type already.
    bool addResource(ResourceType type);
    /// Takes the resource over; it is deleted at once when the set holds one of its type already.
    void addResourceObject(Resource *resource);
    /// The set's resource of that type, or null.
    Resource *resource(ResourceType type) const;
    /// The resources the set holds: every one added, until an answer of the policy leaves only
    /// those it granted.
    QList<Resource *> resources() const;
    void setAlwaysReply();
    /// Sends the request; false when it cannot be sent (no system bus).
    bool acquire();
    /// Gives the resources back; false when it cannot be sent.
    bool release();

signals:
    void resourcesGranted(const QList<ResourcePolicy::ResourceType> &granted);
    void resourcesDenied();
    /// The policy took the granted resources back.
    void lostResources();
    void errorCallback(quint32 code, const QString &text);

private slots:
    void onLost(const QString &applicationClass);

private:
    QString m_applicationClass;
    // Kept as the caller set them: this policy answers every request and never takes resources back.
    bool m_alwaysReply;
    bool m_autoRelease;
    std::vector<std::unique_ptr<Resource>> m_resources;
    QList<Resource *> m_held;
};

} // namespace ResourcePolicy
