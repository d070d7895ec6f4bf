// The largest image a device can process. An open refuses, before it makes
// any texture, an image whose first run (the glare included) would need a
// texture side, a single texture or more memory than the device has: such a
// run could only fail, or be ended by the system for want of memory.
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

// Direct3D 11's largest texture side and resource, and the adapter's memory,
// dedicated and shared.
DeviceCapacity CapacityOf(ID3D11Device* device);

// The device memory a first run with glare holds at its peak for a W x H image.
uint64_t PeakRunBytes(uint32_t width, uint32_t height);

// Empty when the device can process a W x H image; otherwise why it cannot,
// naming the size and the limit.
std::string ImageSizeProblem(uint32_t width, uint32_t height, const DeviceCapacity& capacity);

}  // namespace Lumivex
