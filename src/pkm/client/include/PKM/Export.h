#pragma once

// The library is built with hidden visibility; only what is marked here is part of its interface.
#define PKM_CPP_EXPORT __attribute__((visibility("default")))
