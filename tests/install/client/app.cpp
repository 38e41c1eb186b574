// Prints FlagSamples() through the installed library, built with the
// client's own flags (the test adds -ffast-math, which the package must
// switch off again).
#include <cstdio>

#include "flag_samples.h"

#ifdef __FAST_MATH__
#error "the Deform package must switch fast maths off in its clients"
#endif

int main()
{
    std::fputs(FlagSamples().c_str(), stdout);
    return 0;
}
