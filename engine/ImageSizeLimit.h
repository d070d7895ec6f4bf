// The largest image a device can process. An open refuses, before it makes
// any texture, an image whose textures made at the open, or whose run
// without glare, need a texture side, a single texture or more memory than
// the device has. An image that opens runs without its glare when the
// glare's own textures (pupil, spectra, convolution) cannot be made.
#pragma once

#include <cstdint>
#include <string>

#include "platform/d3d11/D3D11.h"

namespace Lumivex {

struct DeviceCapacity {
  uint32_t largestTextureSide = 0;
  uint64_t largestTextureBytes = 0;
  // The memory the device can give its resources.
  uint64_t memoryBytes = 0;
};

// The device's largest texture side and allocation (Direct3D 11's limits
// where the device does not say), and the adapter's memory, dedicated and
// shared.
DeviceCapacity CapacityOf(ID3D11Device* device);

// The device memory a first run holds at its peak for a W x H image, with
// its glare and without it.
uint64_t PeakRunBytes(uint32_t width, uint32_t height);
uint64_t PeakRunWithoutGlareBytes(uint32_t width, uint32_t height);

// Empty when the device can open a W x H image and run it without glare;
// otherwise why it cannot, naming the size and the limit.
std::string ImageSizeProblem(uint32_t width, uint32_t height, const DeviceCapacity& capacity);

// Empty when the device can also run the glare of a W x H image that opens;
// otherwise why it cannot, naming the size and the limit.
std::string GlareSizeProblem(uint32_t width, uint32_t height, const DeviceCapacity& capacity);

}  // namespace Lumivex
