/*
 * Maps each supported DXGI format to a Vulkan format through a fixed table. Each entry also
 * records the bytes per texel or per block, the block edge, a kind and a view swizzle. FindFormat
 * is the lookup, and ResolveFormat then picks the format to create on a given device; only the
 * D24S8 entry can change there. AspectOf and HasStencil work on Vulkan formats, including the
 * resolved fallback. ClearValueFor turns a D3D float clear colour into the union member the
 * entry's kind calls for. Typeless entries carry a concrete Vulkan format, mostly the UINT one of
 * the same layout.
 */
#include "platform/d3d11/vulkan/Formats.h"

#include <algorithm>
#include <cmath>

#include "platform/d3d11/vulkan/VulkanCore.h"

namespace d3d11vk {
namespace {

// Passes every channel through; every table entry uses it except A8_UNORM and the two B8G8R8X8
// formats.
constexpr VkComponentMapping kIdentity{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                       VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
// A8_UNORM is stored as one-channel R8, so views read colour as zero and alpha from the stored
// channel: a stored 0.5 samples as (0, 0, 0, 0.5).
constexpr VkComponentMapping kAlphaOnly{VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                                        VK_COMPONENT_SWIZZLE_R};
// The B8G8R8X8 formats share B8G8R8A8 storage, and forcing alpha to one keeps the unused fourth
// byte from reaching shaders.
constexpr VkComponentMapping kOpaque{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                     VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_ONE};

using K = FormatKind;
// DXGI names packed formats from the least significant bit, Vulkan's PACK formats from the most.
const FormatInfo kFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, VK_FORMAT_R32G32B32A32_UINT, 16, 1, K::Typeless, kIdentity},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, 16, 1, K::Float, kIdentity},
    {DXGI_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_UINT, 16, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R32G32B32A32_SINT, VK_FORMAT_R32G32B32A32_SINT, 16, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_R32G32B32_FLOAT, VK_FORMAT_R32G32B32_SFLOAT, 12, 1, K::Float, kIdentity},
    {DXGI_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_UINT, 12, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32_SINT, 12, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, VK_FORMAT_R16G16B16A16_UINT, 8, 1, K::Typeless, kIdentity},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1, K::Float, kIdentity},
    {DXGI_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_UNORM, 8, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_UINT, 8, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SNORM, 8, 1, K::Snorm, kIdentity},
    {DXGI_FORMAT_R16G16B16A16_SINT, VK_FORMAT_R16G16B16A16_SINT, 8, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_R32G32_FLOAT, VK_FORMAT_R32G32_SFLOAT, 8, 1, K::Float, kIdentity},
    {DXGI_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_UINT, 8, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R32G32_SINT, VK_FORMAT_R32G32_SINT, 8, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_R10G10B10A2_UNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_R10G10B10A2_UINT, VK_FORMAT_A2B10G10R10_UINT_PACK32, 4, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R11G11B10_FLOAT, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4, 1, K::Float, kIdentity},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, VK_FORMAT_R8G8B8A8_UINT, 4, 1, K::Typeless, kIdentity},
    {DXGI_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 4, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, VK_FORMAT_R8G8B8A8_SRGB, 4, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT, 4, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SNORM, 4, 1, K::Snorm, kIdentity},
    {DXGI_FORMAT_R8G8B8A8_SINT, VK_FORMAT_R8G8B8A8_SINT, 4, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_R16G16_FLOAT, VK_FORMAT_R16G16_SFLOAT, 4, 1, K::Float, kIdentity},
    {DXGI_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_UNORM, 4, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_R16G16_UINT, VK_FORMAT_R16G16_UINT, 4, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_SNORM, 4, 1, K::Snorm, kIdentity},
    {DXGI_FORMAT_R16G16_SINT, VK_FORMAT_R16G16_SINT, 4, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_R32_TYPELESS, VK_FORMAT_R32_UINT, 4, 1, K::Typeless, kIdentity},
    {DXGI_FORMAT_D32_FLOAT, VK_FORMAT_D32_SFLOAT, 4, 1, K::Depth, kIdentity},
    {DXGI_FORMAT_R32_FLOAT, VK_FORMAT_R32_SFLOAT, 4, 1, K::Float, kIdentity},
    {DXGI_FORMAT_R32_UINT, VK_FORMAT_R32_UINT, 4, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R32_SINT, VK_FORMAT_R32_SINT, 4, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, 4, 1, K::Depth, kIdentity},
    {DXGI_FORMAT_R8G8_TYPELESS, VK_FORMAT_R8G8_UINT, 2, 1, K::Typeless, kIdentity},
    {DXGI_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, 2, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_UINT, 2, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SNORM, 2, 1, K::Snorm, kIdentity},
    {DXGI_FORMAT_R8G8_SINT, VK_FORMAT_R8G8_SINT, 2, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_R16_TYPELESS, VK_FORMAT_R16_UINT, 2, 1, K::Typeless, kIdentity},
    {DXGI_FORMAT_R16_FLOAT, VK_FORMAT_R16_SFLOAT, 2, 1, K::Float, kIdentity},
    {DXGI_FORMAT_D16_UNORM, VK_FORMAT_D16_UNORM, 2, 1, K::Depth, kIdentity},
    {DXGI_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM, 2, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_R16_UINT, VK_FORMAT_R16_UINT, 2, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R16_SNORM, VK_FORMAT_R16_SNORM, 2, 1, K::Snorm, kIdentity},
    {DXGI_FORMAT_R16_SINT, VK_FORMAT_R16_SINT, 2, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_R8_TYPELESS, VK_FORMAT_R8_UINT, 1, 1, K::Typeless, kIdentity},
    {DXGI_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, 1, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_R8_UINT, VK_FORMAT_R8_UINT, 1, 1, K::Uint, kIdentity},
    {DXGI_FORMAT_R8_SNORM, VK_FORMAT_R8_SNORM, 1, 1, K::Snorm, kIdentity},
    {DXGI_FORMAT_R8_SINT, VK_FORMAT_R8_SINT, 1, 1, K::Sint, kIdentity},
    {DXGI_FORMAT_A8_UNORM, VK_FORMAT_R8_UNORM, 1, 1, K::Unorm, kAlphaOnly},
    {DXGI_FORMAT_R9G9B9E5_SHAREDEXP, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4, 1, K::Float, kIdentity},
    {DXGI_FORMAT_BC1_UNORM, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC1_UNORM_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 8, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC2_UNORM, VK_FORMAT_BC2_UNORM_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC2_UNORM_SRGB, VK_FORMAT_BC2_SRGB_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC3_UNORM, VK_FORMAT_BC3_UNORM_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC3_UNORM_SRGB, VK_FORMAT_BC3_SRGB_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC4_UNORM, VK_FORMAT_BC4_UNORM_BLOCK, 8, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC4_SNORM, VK_FORMAT_BC4_SNORM_BLOCK, 8, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC5_UNORM, VK_FORMAT_BC5_UNORM_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC5_SNORM, VK_FORMAT_BC5_SNORM_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_B5G6R5_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16, 2, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_B5G5R5A1_UNORM, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 2, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_B8G8R8X8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, K::Unorm, kOpaque},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, K::Typeless, kIdentity},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, VK_FORMAT_B8G8R8A8_SRGB, 4, 1, K::Unorm, kIdentity},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, VK_FORMAT_B8G8R8A8_SRGB, 4, 1, K::Unorm, kOpaque},
    {DXGI_FORMAT_BC6H_UF16, VK_FORMAT_BC6H_UFLOAT_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC6H_SF16, VK_FORMAT_BC6H_SFLOAT_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC7_UNORM, VK_FORMAT_BC7_UNORM_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_BC7_UNORM_SRGB, VK_FORMAT_BC7_SRGB_BLOCK, 16, 4, K::Compressed, kIdentity},
    {DXGI_FORMAT_B4G4R4A4_UNORM, VK_FORMAT_A4R4G4B4_UNORM_PACK16, 2, 1, K::Unorm, kIdentity},
};

// Only optimal-tiling features are checked, and all bits of `needed` must be present: asking for
// two bits when the device offers one gives false.
bool Supports(const DeviceCore& device, VkFormat format, VkFormatFeatureFlags needed) {
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(device.physical, format, &p);
  return (p.optimalTilingFeatures & needed) == needed;
}

}  // namespace

// A linear scan of the table that returns the first matching entry; the pointer refers to static
// storage and stays valid for the whole program. Formats not in the table give null.
const FormatInfo* FindFormat(DXGI_FORMAT format) {
  for (const FormatInfo& f : kFormats)
    if (f.dxgi == format) return &f;
  return nullptr;
}

// Only the D24_UNORM_S8_UINT entry is checked against the device. If the device cannot use it as a
// depth-stencil attachment, D32_SFLOAT_S8_UINT stands in when that is supported; otherwise the
// result is VK_FORMAT_UNDEFINED, which callers must treat as no usable format. Every other entry's
// format is returned unchecked.
VkFormat ResolveFormat(const DeviceCore& device, const FormatInfo& info) {
  if (info.vk == VK_FORMAT_D24_UNORM_S8_UINT &&
      !Supports(device, info.vk, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
    return Supports(device, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
               ? VK_FORMAT_D32_SFLOAT_S8_UINT
               : VK_FORMAT_UNDEFINED;
  }
  return info.vk;
}

// Decided by the Vulkan format, so it also covers the D32_SFLOAT_S8_UINT fallback that no table
// entry names.
VkImageAspectFlags AspectOf(VkFormat format) {
  switch (format) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_D32_SFLOAT:
      return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT:
      return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    // Every format not listed, compressed and packed ones included, counts as colour.
    default:
      return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// True only for D24_UNORM_S8_UINT and D32_SFLOAT_S8_UINT, the two formats AspectOf gives a stencil
// aspect.
bool HasStencil(VkFormat format) { return (AspectOf(format) & VK_IMAGE_ASPECT_STENCIL_BIT) != 0; }

// Each of the four components is converted on its own according to the entry's kind, so the result
// fills the uint32, int32 or float32 member that the view's format reads.
VkClearColorValue ClearValueFor(const FormatInfo& f, const float color[4]) {
  VkClearColorValue v{};
  for (int i = 0; i < 4; ++i) {
    // NaN becomes zero before the integer and normalized cases, where it would compare false
    // against every bound and make the integer cast undefined.
    float c = std::isnan(color[i]) ? 0.0f : color[i];
    switch (f.kind) {
      case K::Uint:
      case K::Typeless:
        // Saturates to [0, 0xffffffff] and truncates: 3.7 gives 3, -2 gives 0 and 5e9 gives
        // 0xffffffff. 4294967040 is the largest float below 2^32, so the cast never overflows.
        // Typeless entries clear as unsigned integers, the kind of most of their table formats.
        v.uint32[i] = c <= 0.0f ? 0u : c >= 4294967040.0f ? 0xffffffffu : static_cast<uint32_t>(c);
        break;
      case K::Sint:
        // Clamped to [-2^31, 2147483520], where 2147483520 is the largest float below 2^31, then
        // truncated toward zero: -3.7 gives -3 and 3e9 gives 2147483520.
        v.int32[i] = static_cast<int32_t>(std::clamp(c, -2147483648.0f, 2147483520.0f));
        break;
      case K::Unorm:
        // Normalized values saturate: 1.5 gives 1.0 and -0.2 gives 0.0. sRGB entries are of this
        // kind too.
        v.float32[i] = std::clamp(c, 0.0f, 1.0f);
        break;
      case K::Snorm:
        // Signed normalized values clamp to [-1, 1].
        v.float32[i] = std::clamp(c, -1.0f, 1.0f);
        break;
      // Float, Depth and Compressed kinds keep the caller's value unchanged, NaN included, because
      // this reads color[i] rather than the cleaned c.
      default:
        v.float32[i] = color[i];
    }
  }
  return v;
}

}  // namespace d3d11vk
