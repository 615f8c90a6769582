#pragma once

#include <memory>

namespace Core {

class ApplicationId;
class ManifestPrivate;

/// The "manifest.json" of an installed application package, read once at construction.
class Manifest {
public:
    Manifest();
    explicit Manifest(const ApplicationId &applicationId);
    Manifest(const Manifest &other);
    Manifest &operator=(const Manifest &other);
    ~Manifest();

    /// True once the file was read and holds a JSON object.
    bool isValid() const;
    /// False unless the manifest holds the boolean true for it.
    bool keepMediaActiveInBackground() const;

private:
    std::unique_ptr<ManifestPrivate> d;
};

} // namespace Core
