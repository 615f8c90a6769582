#pragma once

#include <QtGlobal>

// The library is built with hidden visibility; only what is marked here is part of its interface.
#define DEVICEPORTGATE_EXPORT Q_DECL_EXPORT
