#pragma once

// Loads a shared library into a running process. Every call but injector_error returns 0 on
// success and one of the negative INJERR_ codes otherwise; injector_error describes the last failure.

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INJERR_OTHER -1
#define INJERR_NO_MEMORY -2
#define INJERR_NO_PROCESS -3
#define INJERR_PERMISSION -8

typedef struct injector injector_t;

/// Stops process `pid` and takes control of it; `*injector` is the handle of the other calls.
int injector_attach(injector_t **injector, pid_t pid);
/// Loads the library at `path` into the attached process; `handle` (may be null) gets its handle there.
int injector_inject(injector_t *injector, const char *path, void **handle);
/// Lets the process run on and releases `injector`, whatever the result.
int injector_detach(injector_t *injector);
/// The text of the last failure.
const char *injector_error(void);

#ifdef __cplusplus
}
#endif
