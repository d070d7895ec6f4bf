#include "engine/ImageSizeLimit.h"

#include <algorithm>

#include "engine/glare/GlareGeometry.h"
#include "platform/d3d11/Dxgi.h"

namespace Lumivex {
namespace {

using Microsoft::WRL::ComPtr;

constexpr uint64_t kColorTexel = 16;  // R32G32B32A32_FLOAT
constexpr uint64_t kScalarTexel = 4;  // R32_FLOAT
constexpr uint64_t kDepthTexel = 4;   // the D24_UNORM_S8_UINT buffer of an image-size texture
constexpr uint64_t kMiB = uint64_t{1} << 20;

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string MiB(uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

}  // namespace

DeviceCapacity CapacityOf(ID3D11Device* device) {
  DeviceCapacity capacity;
  capacity.largestTextureSide = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  capacity.largestTextureBytes = uint64_t{D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_C_TERM} * kMiB;
  ComPtr<IDXGIDevice> dxgiDevice;
  ComPtr<IDXGIAdapter> adapter;
  DXGI_ADAPTER_DESC desc{};
  if (device && SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&dxgiDevice))) &&
      SUCCEEDED(dxgiDevice->GetAdapter(&adapter)) && SUCCEEDED(adapter->GetDesc(&desc)))
    capacity.memoryBytes = uint64_t{desc.DedicatedVideoMemory} + desc.SharedSystemMemory;
  return capacity;
}

uint64_t PeakRunBytes(uint32_t width, uint32_t height) {
  // Counted at the glare convolution, the run's peak: the image-size textures
  // (twenty colour images and the mask with their depth buffers, the source
  // at its widest, the convolution's difference and clamped images), the
  // aperture and glare textures, and the seven u x t textures of the FFT, the
  // filter's spectrum and the shifted result. At 2048 x 1024 the layer's live
  // device memory peaked 11 % above this count, at textures that a batch
  // still held; the count errs on the side of opening.
  const GlareSizes s = ComputeGlareSizes(width, height);
  const uint64_t pixels = uint64_t{width} * height;
  const uint64_t perPixel =
      20 * (kColorTexel + kDepthTexel) + (1 + kDepthTexel) + kColorTexel + 2 * (kColorTexel + kDepthTexel);
  const uint64_t aperture = uint64_t{s.apertureSide} * s.apertureSide * (kScalarTexel + kDepthTexel);
  const uint64_t glare = uint64_t{s.filterSide} * s.filterSide * (kColorTexel + kDepthTexel);
  const uint64_t convolution = 7 * uint64_t{s.convolutionWidth} * s.convolutionHeight * kColorTexel;
  return pixels * perPixel + aperture + glare + convolution;
}

std::string ImageSizeProblem(uint32_t width, uint32_t height, const DeviceCapacity& capacity) {
  const GlareSizes s = ComputeGlareSizes(width, height);
  // The widest texture: the image, the pupil (twice the aperture) or the convolution.
  const uint64_t side = std::max({uint64_t{width}, uint64_t{height}, uint64_t{s.pupilSide},
                                  uint64_t{s.convolutionWidth}, uint64_t{s.convolutionHeight}});
  if (side > capacity.largestTextureSide) {
    return "the image is " + Size(width, height) + ": its glare needs a texture " + std::to_string(side) +
           " texels wide, and the device's largest is " + std::to_string(capacity.largestTextureSide);
  }
  // The largest single texture: an image-size one, the glare filter, the
  // aperture's work images, the pupil or one of the convolution.
  const uint64_t largest = std::max(
      {uint64_t{width} * height * kColorTexel, uint64_t{s.filterSide} * s.filterSide * kColorTexel,
       uint64_t{s.apertureSide} * s.apertureSide * kColorTexel, uint64_t{s.pupilSide} * s.pupilSide * kScalarTexel,
       uint64_t{s.convolutionWidth} * s.convolutionHeight * kColorTexel});
  if (largest > capacity.largestTextureBytes) {
    return "the image is " + Size(width, height) + ": its glare needs a texture of " + MiB(largest) +
           ", and the device's largest is " + MiB(capacity.largestTextureBytes);
  }
  const uint64_t peak = PeakRunBytes(width, height);
  if (peak > capacity.memoryBytes) {
    return "the image is " + Size(width, height) + ": its processing needs " + MiB(peak) +
           " of device memory, and the device has " + MiB(capacity.memoryBytes);
  }
  return {};
}

}  // namespace Lumivex
