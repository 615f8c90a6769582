/*
 * Ends a press on demand; the flag tells resetState whether it is cancelled.
 */
#include "TopMenuSlideArea.h"

void TopMenuSlideArea::release()
{
    resetState(false);
}

void TopMenuSlideArea::cancel()
{
    resetState(true);
}
