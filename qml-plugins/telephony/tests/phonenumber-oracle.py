"""Expected answers for the phone-number tests, from python3-phonenumbers (the same metadata as
libphonenumber 8.12.57): example numbers of several regions and types, each written nationally,
with "+" and with the region's international prefix, and the as-you-type formatter's steps."""
import json
import sys

import phonenumbers
from phonenumbers import PhoneNumberFormat, PhoneNumberType, geocoder

REGIONS = ["US", "GB", "FI", "DE", "FR", "RU", "AU", "JP"]
TYPES = {"fixed": PhoneNumberType.FIXED_LINE, "mobile": PhoneNumberType.MOBILE,
         "tollfree": PhoneNumberType.TOLL_FREE, "premium": PhoneNumberType.PREMIUM_RATE}
KINDS = {PhoneNumberType.TOLL_FREE: 2, PhoneNumberType.PREMIUM_RATE: 1}
IDD = {"GB": "00", "FI": "00", "DE": "00", "FR": "00", "US": "011", "AU": "0011", "JP": "010"}

numbers = []
for region in REGIONS:
    for name, kind in TYPES.items():
        example = phonenumbers.example_number_for_type(region, kind)
        if example is None:
            continue
        national = phonenumbers.format_number(example, PhoneNumberFormat.NATIONAL)
        international = phonenumbers.format_number(example, PhoneNumberFormat.INTERNATIONAL)
        significant = phonenumbers.national_significant_number(example)
        numbers.append({
            "region": region, "type": name,
            "national": national, "international": international,
            "e164": phonenumbers.format_number(example, PhoneNumberFormat.E164),
            "idd": (IDD[region] + str(example.country_code) + significant) if region in IDD else "",
            "numberType": KINDS.get(phonenumbers.number_type(example), 0),
            # Empty where only the country could be named, which the C++ library takes from ICU.
            "geocode": geocoder.description_for_valid_number(example, "en"),
        })

def typed(region, text):
    formatter = phonenumbers.AsYouTypeFormatter(region)
    steps = []
    for c in text:
        out = formatter.input_digit(c, remember_position=True)
        steps.append({"out": out, "position": formatter.get_remembered_position()})
    return steps

json.dump({"numbers": numbers,
           "typing": {"US": typed("US", "123"), "US13": typed("US", "13"),
                      "GB": typed("GB", "02079460958"), "FI": typed("FI", "0401234567")}},
          sys.stdout)
