// How DXGI formats map onto Vulkan formats.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/d3d11/DxgiFormat.h"

namespace d3d11vk {

class DeviceCore;

enum class FormatKind { Float, Unorm, Snorm, Uint, Sint, Depth, Compressed, Typeless };

struct FormatInfo {
  DXGI_FORMAT dxgi;
  VkFormat vk;
  uint32_t blockBytes;  // bytes per texel, or per 4 x 4 block of compressed formats
  uint32_t blockSize;   // 1, or 4 for block-compressed formats
  FormatKind kind;
  VkComponentMapping swizzle;  // applied to shader-resource views only
};

// Null for formats the layer does not map.
const FormatInfo* FindFormat(DXGI_FORMAT format);

// The Vulkan format to create for `info` on this device (depth fallbacks);
// VK_FORMAT_UNDEFINED when the device supports no stand-in.
VkFormat ResolveFormat(const DeviceCore& device, const FormatInfo& info);

VkImageAspectFlags AspectOf(VkFormat format);
bool HasStencil(VkFormat format);

// Bytes of one row of `width` texels and the number of block rows of `height` texels.
inline uint32_t RowBytes(const FormatInfo& f, uint32_t width) {
  return (width + f.blockSize - 1) / f.blockSize * f.blockBytes;
}
inline uint32_t BlockRows(const FormatInfo& f, uint32_t height) { return (height + f.blockSize - 1) / f.blockSize; }

// The clear value D3D would write for `color` into a view of this format.
VkClearColorValue ClearValueFor(const FormatInfo& f, const float color[4]);

}  // namespace d3d11vk
