// The about command.
#ifndef QUELLOR_EFFECT_ABOUT_H
#define QUELLOR_EFFECT_ABOUT_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor {

// Command 0.  Formats the host's text for the about entry into
// reply->message with the version's major and minor number (1, 0) as two
// int32 arguments.  Returns 0; the callbacks' results are not examined,
// except that a null text from getString is not handed to formatText.
// Requires a successful global set-up; not checked.
int32_t About(HostContext* host, ModuleReply* reply);

}  // namespace quellor

#endif  // QUELLOR_EFFECT_ABOUT_H
