/*
 * Runs GPU FFTs over four float textures forming two ping-pong pairs of real and imaginary parts.
 * Resize makes the textures, views, parameter buffer and the four pass shaders; LoadInputs copies
 * sources into pair 0; Run then dispatches log2(N) passes, swapping pingIndex and pongIndex after
 * each, so calls must come in that order. Every pass and copy unbinds its compute and pixel views
 * first, since one texture serves as both input and output across passes. CopyIn uses a separate
 * copy shader shared by the process, reloaded whenever a different device asks and forgotten when
 * its device is destroyed.
 */
#include "gpu/GpuFft.h"

#include <mutex>
#include <string>
#include <utility>

#include "gpu/ShaderLoading.h"

namespace Lumivex {

namespace {

// Threads per group along each axis: dispatches divide the image size by it.
constexpr int32_t kGroupSize = 16;

// Smallest power of two not below the request (1 for 0, 1 or less); capped
// at 2^30 so the doubling cannot overflow (such textures fail creation anyway).
int32_t NextPowerOfTwo(int32_t request) {
  // For a request of 600, doubling runs 1, 2, ... 512, 1024 and stops at 1024; a request of 512
  // gives 512.
  int32_t size = 1;
  while (size < request && size < (1 << 30)) size *= 2;
  return size;
}

// Counts doublings up to the size: 1024 gives 10, 1 gives 0.
int32_t Log2(int32_t powerOfTwo) {
  int32_t exponent = 0;
  while ((1 << exponent) < powerOfTwo) ++exponent;
  return exponent;
}

// Direction 0 with inverse 1 loads "row.inverse.fft.cso"; direction 1 with inverse 0 loads
// "column.forward.fft.cso".
std::wstring PassFileName(int direction, int inverse) {
  return std::wstring(direction == 0 ? L"row" : L"column") + L"." + (inverse == 1 ? L"inverse" : L"forward") +
         L".fft.cso";
}

// Direct3D will not keep a texture bound as a shader input and an unordered output at once, so
// slots are cleared before the roles swap; the count tells how many input slots the previous step
// used.
void UnbindComputeViews(ID3D11DeviceContext* context, UINT shaderResourceCount) {
  ID3D11ShaderResourceView* const noViews[3] = {nullptr, nullptr, nullptr};
  ID3D11UnorderedAccessView* const noUavs[2] = {nullptr, nullptr};
  context->CSSetShaderResources(0, shaderResourceCount, noViews);
  context->CSSetUnorderedAccessViews(0, 2, noUavs, nullptr);
}

// Pixel-stage views of these textures would conflict with binding them as compute outputs.
void UnbindPixelResources(ID3D11DeviceContext* context) {
  ID3D11ShaderResourceView* const noViews[3] = {nullptr, nullptr, nullptr};
  context->PSSetShaderResources(0, 3, noViews);
}

// CopyIn's own copy shader, shared by the whole process, and the device it
// was made for. The device is held weakly: its destruction empties the record
// (through the device's destruction notifier), so the record keeps no device
// alive and a later device at the same address never meets a stale shader.
struct CopyShader {
  std::mutex mutex;
  ID3D11Device* device = nullptr;  // not owned; null once destroyed
  UINT callbackId = 0;
  Microsoft::WRL::ComPtr<ID3D11ComputeShader> shader;
};
CopyShader& ProcessCopyShader() {
  static CopyShader* copyShader = new CopyShader;  // never destroyed: a device may outlive static destruction
  return *copyShader;
}
// Called when the recorded device is destroyed; it clears the record under its mutex so the next
// caller reloads.
void ForgetCopyShader(void* data) {
  auto* copy = static_cast<CopyShader*>(data);
  std::lock_guard lock(copy->mutex);
  copy->device = nullptr;
  copy->shader.Reset();
}

// The copy shader for `device`, loaded when the record holds none for it.
Microsoft::WRL::ComPtr<ID3D11ComputeShader> CopyShaderFor(ID3D11Device* device) {
  CopyShader& copy = ProcessCopyShader();
  std::lock_guard lock(copy.mutex);
  // Same device with a loaded shader: reuse it without reloading.
  if (copy.shader && copy.device == device) return copy.shader;
  // A previous device that is still alive keeps its callback until unregistered here, which would
  // otherwise clear the record for the new device later.
  Microsoft::WRL::ComPtr<ID3DDestructionNotifier> notifier;
  if (copy.device && SUCCEEDED(copy.device->QueryInterface(IID_PPV_ARGS(&notifier))))
    notifier->UnregisterDestructionCallback(copy.callbackId);
  copy.device = nullptr;
  copy.shader.Reset();
  // If loading raises, the record is left empty with no device, so the next call tries again.
  ThrowIfFailed(LoadComputeShader(device, copy.shader, L"CopyComputeShader.cso"));
  ThrowIfFailed(device->QueryInterface(IID_PPV_ARGS(&notifier)));
  // The record's address is registered as callback data; the record is never destroyed, so the
  // pointer stays valid.
  ThrowIfFailed(notifier->RegisterDestructionCallback(ForgetCopyShader, &copy, &copy.callbackId));
  copy.device = device;
  return copy.shader;
}

}  // namespace

void GpuFft::Resize(ID3D11Device* newDevice, ID3D11DeviceContext* newContext, int32_t requestedWidth,
                    int32_t requestedHeight) {
  // Shaders belong to the device that made them, so a new device or context drops all four;
  // textures and views are remade below in any case.
  if (newDevice != device || newContext != context) {
    for (auto& shader : shaders) shader.Reset();
    device = newDevice;
    context = newContext;
  }
  // The null device is stored before raising, so a later call with a valid device counts as a
  // change.
  if (!device) throw HResultError(E_POINTER);
  width = NextPowerOfTwo(requestedWidth);
  height = NextPowerOfTwo(requestedHeight);
  sizes[0] = width;
  sizes[1] = height;

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  // Render-target binding lets other code draw into these buffers through renderTargetViews.
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
  for (int i = 0; i < 4; ++i) {
    // Failures leave the references empty; the passes then bind empty slots.
    textures[i].Reset();
    unorderedAccessViews[i].Reset();
    shaderResourceViews[i].Reset();
    renderTargetViews[i].Reset();
    // A failed texture leaves its three views empty and the loop goes on to the next buffer.
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &textures[i]))) continue;
    device->CreateUnorderedAccessView(textures[i].Get(), nullptr, &unorderedAccessViews[i]);
    device->CreateShaderResourceView(textures[i].Get(), nullptr, &shaderResourceViews[i]);
    device->CreateRenderTargetView(textures[i].Get(), nullptr, &renderTargetViews[i]);
  }
  log2Sizes[0] = Log2(width);
  log2Sizes[1] = Log2(height);

  // 16 bytes hold exactly the four int32 values written per pass in Run.
  const D3D11_BUFFER_DESC bufferDesc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  constantBuffer.Reset();
  device->CreateBuffer(&bufferDesc, nullptr, &constantBuffer);

  for (int direction = 0; direction < 2; ++direction) {
    for (int inverse = 0; inverse < 2; ++inverse) {
      auto& shader = shaders[direction * 2 + inverse];
      // Only missing shaders are loaded: after a device change that is all four, otherwise none.
      if (!shader) ThrowIfFailed(LoadComputeShader(device, shader, PassFileName(direction, inverse)));
    }
  }
  pingIndex = 0;
  pongIndex = 1;
}

void GpuFft::Release() {
  constantBuffer.Reset();
  width = -1;
  height = -1;
  for (int i = 0; i < 4; ++i) {
    textures[i].Reset();
    unorderedAccessViews[i].Reset();
    shaderResourceViews[i].Reset();
    renderTargetViews[i].Reset();
  }
}

void GpuFft::LoadInputs(ID3D11ShaderResourceView* real, ID3D11ShaderResourceView* imaginary, int32_t sourceWidth,
                        int32_t sourceHeight) {
  // Resets the pairs so the copied inputs are in the pair the next Run reads.
  pingIndex = 0;
  pongIndex = 1;
  CopyIn(device, context, real, unorderedAccessViews[0].Get(), sourceWidth, sourceHeight, width, height);
  CopyIn(device, context, imaginary, unorderedAccessViews[1].Get(), sourceWidth, sourceHeight, width, height);
}

void GpuFft::Run(int32_t direction, int32_t inverse) {
  if (!context) return;  // never sized
  ID3D11SamplerState* const noSampler = nullptr;
  // Clears sampler slot 0 on the compute stage.
  context->CSSetSamplers(0, 1, &noSampler);
  UnbindPixelResources(context);
  UnbindComputeViews(context, 1);

  ID3D11Buffer* const buffer = constantBuffer.Get();
  context->CSSetConstantBuffers(0, 1, &buffer);
  context->CSSetShader(shaders[direction * 2 + inverse].Get(), nullptr, 0);

  // A width of 1024 gives 10 passes; an even count of swaps leaves the result back in pair 0, an
  // odd count in pair 1.
  const int32_t passes = log2Sizes[direction];
  for (int32_t pass = 0; pass < passes; ++pass) {
    const int32_t block[4] = {pass, passes, sizes[direction], pass};
    // The parameter buffer stays bound at slot 0; only its contents change per pass, before that
    // pass's dispatch.
    if (buffer) context->UpdateSubresource(buffer, 0, nullptr, block, 0, 0);
    ID3D11UnorderedAccessView* const outputs[2] = {unorderedAccessViews[2 * pongIndex].Get(),
                                                   unorderedAccessViews[2 * pongIndex + 1].Get()};
    ID3D11ShaderResourceView* const inputs[3] = {shaderResourceViews[2 * pingIndex].Get(),
                                                 shaderResourceViews[2 * pingIndex + 1].Get(), nullptr};
    context->CSSetUnorderedAccessViews(0, 2, outputs, nullptr);
    context->CSSetShaderResources(0, 3, inputs);
    // Each pass covers the whole image whichever direction it runs: 1024 x 512 gives 64 x 32
    // groups.
    context->Dispatch(static_cast<UINT>(width / kGroupSize), static_cast<UINT>(height / kGroupSize), 1);
    // Clearing outputs now lets the next pass read these textures as inputs after the swap.
    UnbindComputeViews(context, 3);
    std::swap(pingIndex, pongIndex);
  }
}

void GpuFft::CopyIn(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11ShaderResourceView* source,
                    ID3D11UnorderedAccessView* destination, int32_t sourceWidth, int32_t sourceHeight,
                    int32_t destinationWidth, int32_t destinationHeight) {
  if (!device || !context) throw HResultError(E_POINTER);
  const Microsoft::WRL::ComPtr<ID3D11ComputeShader> shader = CopyShaderFor(device);
  UnbindPixelResources(context);
  UnbindComputeViews(context, 1);
  context->CSSetShader(shader.Get(), nullptr, 0);

  const FLOAT zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Clearing to zero pads every texel the copy does not reach.
  if (destination) context->ClearUnorderedAccessViewFloat(destination, zero);
  context->CSSetShaderResources(0, 1, &source);
  context->CSSetUnorderedAccessViews(0, 1, &destination, nullptr);

  // Rounds the overlapping extent up to whole groups: a 600-wide source into 1024 gives 38 groups,
  // and an extent of zero or less gives none.
  auto groups = [](int32_t a, int32_t b) {
    const int32_t extent = a < b ? a : b;
    return extent <= 0 ? 0u : static_cast<UINT>((extent + kGroupSize - 1) / kGroupSize);
  };
  context->Dispatch(groups(sourceWidth, destinationWidth), groups(sourceHeight, destinationHeight), 1);
  UnbindComputeViews(context, 1);
}

}  // namespace Lumivex
