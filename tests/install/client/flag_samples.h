// Points of a flag deformer, printed exactly: computed by the client of
// the installed package and by the test against the built library.
#ifndef QUELLOR_TESTS_INSTALL_CLIENT_FLAG_SAMPLES_H
#define QUELLOR_TESTS_INSTALL_CLIENT_FLAG_SAMPLES_H

#include <cstdio>
#include <string>

#include "deform/deform.h"

inline std::string FlagSamples()
{
    Deform::TFlagDeform flag(TRect(0, 0, 120, 80));
    flag.SetAmount(0.4, 0);
    std::string text;
    for (float v : {0.0f, 0.3f, 1.0f}) {
        for (float u : {0.0f, 0.25f, 0.7f}) {
            const TPoint p = flag.Evaluate(u, v);
            char line[96];
            std::snprintf(line, sizeof line, "%a %a\n", static_cast<double>(p.x),
                          static_cast<double>(p.y));
            text += line;
        }
    }
    return text;
}

#endif  // QUELLOR_TESTS_INSTALL_CLIENT_FLAG_SAMPLES_H
