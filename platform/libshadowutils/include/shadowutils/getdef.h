#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// The number configured for `item` in /etc/login.defs (decimal, octal with a leading 0,
/// hexadecimal with 0x), or `dflt` when the item is missing or not a number of int's range.
int getdef_num(const char *item, int dflt);

#ifdef __cplusplus
}
#endif
