// Identifiers of the stages the panel can show and save. Any other value
// behaves as Output.
#pragma once

#include <cstdint>

namespace Lumivex {

enum class DisplayOutputId : int32_t {
  Output = -2,
  Input = -1,
  PostProcess = 0,
  BlobMask = 128,
  Overlay = 129,
  Aperture = 130,
  Glare = 131,
  GlareOverlay = 132,
  TonemappedImage = 133,
};

}  // namespace Lumivex
