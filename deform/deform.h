// The whole public interface of the Deform library.  Each area also has its
// own header, for clients that need less.
#ifndef DEFORM_DEFORM_H
#define DEFORM_DEFORM_H

#include "deform/deformers/arc_deform.h"
#include "deform/deformers/bernstein.h"
#include "deform/deformers/deform.h"
#include "deform/deformers/flag_deform.h"
#include "deform/deformers/preset_deform.h"
#include "deform/deformers/rise_deform.h"
#include "deform/geometry/curve_reduction.h"
#include "deform/geometry/line.h"
#include "deform/geometry/numerics.h"
#include "deform/geometry/point.h"
#include "deform/geometry/rect.h"
#include "deform/path/path.h"
#include "deform/progress.h"
#include "deform/raster/pixel_buffer.h"
#include "deform/raster/raster.h"
#include "deform/shards/shard.h"
#include "deform/shards/shard_list.h"
#include "deform/shards/shard_renderer.h"
#include "deform/shards/smooth_shard_renderer.h"
#include "deform/shards/subdiv_deform.h"

#endif  // DEFORM_DEFORM_H
