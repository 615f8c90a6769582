// Export macro of libembedtab.
#pragma once

#include <QtCore/qglobal.h>

#if defined(EMBEDTAB_LIBRARY)
#define EMBEDTAB_EXPORT Q_DECL_EXPORT
#else
#define EMBEDTAB_EXPORT Q_DECL_IMPORT
#endif
