// Slot-to-binding mapping shared with platform/d3d11/Bindings.h.
// STAGE_BASE is set by the build: 0 compute and vertex, 64 geometry, 128 pixel.
#ifndef LUMIVEX_BINDINGS_GLSL
#define LUMIVEX_BINDINGS_GLSL

#ifndef STAGE_BASE
#error STAGE_BASE must be defined by the build
#endif

#define BINDING_CB(n) (STAGE_BASE + 0 + (n))
#define BINDING_SRV(n) (STAGE_BASE + 16 + (n))
#define BINDING_SAMPLER(n) (STAGE_BASE + 32 + (n))
#define BINDING_UAV(n) (STAGE_BASE + 48 + (n))

#endif
