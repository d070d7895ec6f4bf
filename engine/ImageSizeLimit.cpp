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

// What every run holds: the image-size textures made at the open (twenty
// colour images and the mask with their depth buffers, the aperture and the
// glare filter) and the source at its widest.
uint64_t OpenBytes(uint32_t width, uint32_t height) {
  const GlareSizes s = ComputeGlareSizes(width, height);
  const uint64_t pixels = uint64_t{width} * height;
  const uint64_t perPixel = 20 * (kColorTexel + kDepthTexel) + (1 + kDepthTexel) + kColorTexel;
  const uint64_t aperture = uint64_t{s.apertureSide} * s.apertureSide * (kScalarTexel + kDepthTexel);
  const uint64_t glare = uint64_t{s.filterSide} * s.filterSide * (kColorTexel + kDepthTexel);
  return pixels * perPixel + aperture + glare;
}

}  // namespace

DeviceCapacity CapacityOf(ID3D11Device* device) {
  DeviceCapacity capacity;
  capacity.largestTextureSide = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  capacity.largestTextureBytes = uint64_t{D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_C_TERM} * kMiB;
  ComPtr<IDXGIDevice> dxgiDevice;
  ComPtr<IDXGIAdapter> adapter;
  DXGI_ADAPTER_DESC desc{};
  if (device && SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&dxgiDevice))) &&
      SUCCEEDED(dxgiDevice->GetAdapter(&adapter)) && SUCCEEDED(adapter->GetDesc(&desc))) {
    capacity.memoryBytes = uint64_t{desc.DedicatedVideoMemory} + desc.SharedSystemMemory;
    if (desc.MaxTexture2DSide) capacity.largestTextureSide = desc.MaxTexture2DSide;
    if (desc.MaxAllocationBytes) capacity.largestTextureBytes = desc.MaxAllocationBytes;
  }
  return capacity;
}

uint64_t PeakRunBytes(uint32_t width, uint32_t height) {
  // Counted at the glare convolution, the run's peak: what the open made,
  // the convolution's difference and clamped images, and the seven u x t
  // textures of the FFT, the filter's spectrum and the shifted result. The
  // filter's build holds at most seven images of side m (the FFT and the
  // three point-spread images, the pupil and the field given back before
  // those are made), and u and t are never below m. At 2048 x 1024 the
  // layer's live device memory peaked 7 % above this count, at textures
  // that a batch still held; the count errs on the side of opening.
  const GlareSizes s = ComputeGlareSizes(width, height);
  const uint64_t pixels = uint64_t{width} * height;
  const uint64_t convolution = 7 * uint64_t{s.convolutionWidth} * s.convolutionHeight * kColorTexel;
  return OpenBytes(width, height) + pixels * 2 * (kColorTexel + kDepthTexel) + convolution;
}

uint64_t PeakRunWithoutGlareBytes(uint32_t width, uint32_t height) {
  // Counted at the local tone mapping, the peak of a run without glare: what
  // the open made and the tone mapper's work images (two colour images and
  // six scalar ones at the image's size).
  const uint64_t pixels = uint64_t{width} * height;
  return OpenBytes(width, height) + pixels * (2 * kColorTexel + 6 * kScalarTexel);
}

namespace {

// The widest texture, the largest one and the peak memory of a W x H image's
// textures against the device's; `needs` and `memoryNeeds` start the reason.
std::string Problem(uint32_t width, uint32_t height, uint64_t side, uint64_t largest, uint64_t peak,
                    const DeviceCapacity& capacity, const std::string& needs, const std::string& memoryNeeds) {
  const std::string image = "the image is " + Size(width, height) + ": ";
  if (side > capacity.largestTextureSide) {
    return image + needs + " a texture " + std::to_string(side) + " texels wide, and the device's largest is " +
           std::to_string(capacity.largestTextureSide);
  }
  if (largest > capacity.largestTextureBytes) {
    return image + needs + " a texture of " + MiB(largest) + ", and the device's largest is " +
           MiB(capacity.largestTextureBytes);
  }
  if (peak > capacity.memoryBytes) {
    return image + memoryNeeds + " " + MiB(peak) + " of device memory, and the device has " + MiB(capacity.memoryBytes);
  }
  return {};
}

}  // namespace

std::string ImageSizeProblem(uint32_t width, uint32_t height, const DeviceCapacity& capacity) {
  const GlareSizes s = ComputeGlareSizes(width, height);
  // The textures of the open: the image's own, the aperture and the glare filter.
  const uint64_t side = std::max({uint64_t{width}, uint64_t{height}, uint64_t{s.apertureSide}, uint64_t{s.filterSide}});
  const uint64_t largest =
      std::max({uint64_t{width} * height * kColorTexel, uint64_t{s.filterSide} * s.filterSide * kColorTexel,
                uint64_t{s.apertureSide} * s.apertureSide * kScalarTexel});
  const uint64_t peak = PeakRunWithoutGlareBytes(width, height);
  return Problem(width, height, side, largest, peak, capacity, "it needs", "its processing needs");
}

std::string GlareSizeProblem(uint32_t width, uint32_t height, const DeviceCapacity& capacity) {
  const GlareSizes s = ComputeGlareSizes(width, height);
  // The widest texture of the glare: the pupil (twice the aperture) or the
  // convolution; the largest: the aperture's work images, the pupil or one
  // of the convolution.
  const uint64_t side = std::max({uint64_t{s.pupilSide}, uint64_t{s.convolutionWidth}, uint64_t{s.convolutionHeight}});
  const uint64_t largest = std::max({uint64_t{s.apertureSide} * s.apertureSide * kColorTexel,
                                     uint64_t{s.pupilSide} * s.pupilSide * kScalarTexel,
                                     uint64_t{s.convolutionWidth} * s.convolutionHeight * kColorTexel});
  return Problem(width, height, side, largest, PeakRunBytes(width, height), capacity, "its glare needs",
                 "its glare needs");
}

}  // namespace Lumivex
