#pragma once

#include <QString>
#include <string>

namespace i18n::phonenumbers {
class PhoneNumber;
}

/// libphonenumber's offline geocoder, reached through the module's private object
/// "libkestranetelephonygeocoder.so". The geocoder's tables are large and relocated as they load, so
/// only a process that asks for a geocoded description maps them, never one that only formats numbers.
class OfflineGeocoder {
public:
    static constexpr const char *ObjectName = "libkestranetelephonygeocoder.so";

    /// The geocoder beside the binary that holds this code (the plug-in, or a program linking it
    /// statically), loaded once on the first call, from any thread.
    static const OfflineGeocoder &instance();

    /// Loads the private object at `path`; when that fails it logs one warning and describes nothing.
    explicit OfflineGeocoder(const std::string &path);
    OfflineGeocoder(const OfflineGeocoder &) = delete;
    OfflineGeocoder &operator=(const OfflineGeocoder &) = delete;

    bool isLoaded() const { return m_describe != nullptr; }
    /// The number's area or, where the geocoder knows none, its country, in `locale` ("en_US");
    /// empty for an unknown number or when the geocoder could not be loaded.
    QString describe(const i18n::phonenumbers::PhoneNumber &number, const std::string &locale) const;

private:
    using Describe = bool (*)(const i18n::phonenumbers::PhoneNumber *, const char *, std::string *);
    Describe m_describe = nullptr;
};
