/* Built as C to keep the public header usable from C callers. */
#include "zyllog/zyllog.h"

int logEventFromC(unsigned char kind, int event, const char *text)
{
    return log_event(kind, event, text);
}
