// `deform warp`: an image file through a preset deformer.
#ifndef QUELLOR_HOST_DEFORM_WARP_COMMAND_H
#define QUELLOR_HOST_DEFORM_WARP_COMMAND_H

namespace quellor::cli {

constexpr const char* kDeformProgram = "deform";

// Takes the arguments after "deform" (argv[0] is "warp"); returns the exit
// code.
int RunWarp(int argc, char** argv);

}  // namespace quellor::cli

#endif  // QUELLOR_HOST_DEFORM_WARP_COMMAND_H
