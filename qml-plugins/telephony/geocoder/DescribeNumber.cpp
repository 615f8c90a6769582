// The telephony module's private object: the one caller of libphonenumber's offline geocoder, which
// the module loads only when a geocoded description is asked for.
#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <string>
#include <unicode/locid.h>

extern "C" __attribute__((visibility("default"))) bool
kestrane_telephony_describe_number(const i18n::phonenumbers::PhoneNumber *number, const char *locale,
                                   std::string *description) noexcept
{
    try {
        const i18n::phonenumbers::PhoneNumberOfflineGeocoder geocoder;
        *description = geocoder.GetDescriptionForNumber(*number, icu::Locale(locale));
        return true;
    } catch (...) {
        return false;
    }
}
