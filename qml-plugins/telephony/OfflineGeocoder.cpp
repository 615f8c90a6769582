#include "OfflineGeocoder.h"

#include <QDebug>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <system_error>

namespace {

const char *const EntryPoint = "kestrane_telephony_describe_number";

/// The folder of the binary this code is part of: the shared object's own path, or the program's as
/// the kernel knows it (never argv[0], which the caller chooses). Empty when it cannot be told.
std::string ownFolder()
{
    Dl_info info{};
    link_map *object = nullptr;
    if (!::dladdr1(reinterpret_cast<const void *>(&ownFolder), &info, reinterpret_cast<void **>(&object),
                   RTLD_DL_LINKMAP) ||
        !object)
        return {};
    std::error_code error;
    std::filesystem::path file = object->l_name;
    if (file.empty())
        file = std::filesystem::read_symlink("/proc/self/exe", error);
    // A relative name would be read against whatever the current folder is by now.
    if (error || !file.is_absolute())
        return {};
    return file.parent_path().string();
}

} // namespace

const OfflineGeocoder &OfflineGeocoder::instance()
{
    static const OfflineGeocoder geocoder([] {
        const std::string folder = ownFolder();
        return folder.empty() ? std::string() : folder + '/' + ObjectName;
    }());
    return geocoder;
}

OfflineGeocoder::OfflineGeocoder(const std::string &path)
{
    if (path.empty()) {
        qWarning("Geocoded descriptions are unavailable: the folder of the telephony module is unknown");
        return;
    }
    // Never closed: the geocoder's tables stay for the life of the process, as a linked library's would.
    void *object = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!object) {
        qWarning("Geocoded descriptions are unavailable: %s", ::dlerror());
        return;
    }
    m_describe = reinterpret_cast<Describe>(::dlsym(object, EntryPoint));
    if (!m_describe)
        qWarning("Geocoded descriptions are unavailable: %s has no %s", path.c_str(), EntryPoint);
}

QString OfflineGeocoder::describe(const i18n::phonenumbers::PhoneNumber &number, const std::string &locale) const
{
    std::string description;
    if (!m_describe || !m_describe(&number, locale.c_str(), &description))
        return QString();
    return QString::fromUtf8(description.data(), int(description.size()));
}
