#include "effect/render.h"

namespace quellor {

// Placeholder until the blur engine lands: refuse rather than pretend.
int32_t Render(LayerRecord*, HostContext*, ParamRecord**) { return 1; }

}  // namespace quellor
