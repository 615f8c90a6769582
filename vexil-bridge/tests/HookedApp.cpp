// An application under test that does nothing but wait; the preloaded driver hook gives it a driver.
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
