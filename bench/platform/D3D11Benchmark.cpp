// Costs of the Direct3D 11 layer on the Vulkan device: recording and running
// small dispatches, moving a 2048 x 2048 float texture in and out, and a
// full-texture copy dispatch against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/BenchChecks.h"
#include "platform/d3d11/D3D11.h"
#include "platform/d3d11/Testing.h"

namespace {

using Microsoft::WRL::ComPtr;

constexpr UINT kLarge = 2048;
// 2048 x 2048 RGBA float texels at 16 bytes each: 67,108,864 bytes.
constexpr size_t kLargeBytes = size_t(kLarge) * kLarge * 16;

struct Gpu {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Texture2D> probe;  // 1 x 1 staging texture: mapping it waits for the GPU
  Gpu() {
    // Only feature level 11_1 is requested; a failed creation throws.
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    ThrowIfFailed(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                    &device, nullptr, &context));
    D3D11_TEXTURE2D_DESC d{
        1, 1, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
    ThrowIfFailed(device->CreateTexture2D(&d, nullptr, &probe));
  }
  ComPtr<ID3D11Texture2D> Texture(UINT size, const void* data = nullptr) {
    // Default usage, bindable as shader resource and UAV, one mip, no CPU access.
    D3D11_TEXTURE2D_DESC d{size,
                           size,
                           1,
                           1,
                           DXGI_FORMAT_R32G32B32A32_FLOAT,
                           {1, 0},
                           D3D11_USAGE_DEFAULT,
                           D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
                           0,
                           0};
    // The row pitch assumes tightly packed 16-byte texels.
    D3D11_SUBRESOURCE_DATA init{data, size * 16, 0};
    ComPtr<ID3D11Texture2D> t;
    ThrowIfFailed(device->CreateTexture2D(&d, data ? &init : nullptr, &t));
    return t;
  }
  ComPtr<ID3D11ComputeShader> Shader(const char* file) {
    // The name is relative to the working directory; an unreadable file leaves `bytes` empty.
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ComPtr<ID3D11ComputeShader> s;
    ThrowIfFailed(device->CreateComputeShader(bytes.data(), bytes.size(), nullptr, &s));
    return s;
  }
  ComPtr<ID3D11ShaderResourceView> Srv(ID3D11Texture2D* t) {
    ComPtr<ID3D11ShaderResourceView> v;
    ThrowIfFailed(device->CreateShaderResourceView(t, nullptr, &v));
    return v;
  }
  ComPtr<ID3D11UnorderedAccessView> Uav(ID3D11Texture2D* t) {
    ComPtr<ID3D11UnorderedAccessView> v;
    ThrowIfFailed(device->CreateUnorderedAccessView(t, nullptr, &v));
    return v;
  }
  // Submits everything and waits for it, through one texel of `last`.
  void Finish(ID3D11Texture2D* last) {
    D3D11_BOX texel{0, 0, 0, 1, 1, 1};
    // The copy is queued after all earlier work. Map with D3D11_MAP_READ and no flags blocks until
    // the copy is done, so every earlier command has finished.
    context->CopySubresourceRegion(probe.Get(), 0, 0, 0, 0, last, 0, &texel);
    D3D11_MAPPED_SUBRESOURCE m;
    ThrowIfFailed(context->Map(probe.Get(), 0, D3D11_MAP_READ, 0, &m));
    benchmark::DoNotOptimize(*static_cast<float*>(m.pData));
    context->Unmap(probe.Get(), 0);
  }
};

Gpu& Shared() {
  // A function-local static, built on first call and shared by all benchmarks here.
  static Gpu gpu;
  return gpu;
}

// 1,000 one-group dispatches, each after a constant-buffer update, recorded,
// submitted and waited for. Chained: each reads the previous one's target (a
// barrier each); independent: all read one source (no barrier). The recording
// alone (the calls, before the wait) is reported per dispatch too.
void BM_SmallDispatches(benchmark::State& state) {
  Gpu& g = Shared();
  const bool chained = state.range(0) != 0;
  constexpr int kDispatches = 1000;
  auto shader = g.Shader("PlatformTestScaleOffsetComputeShader.cso");
  std::vector<ComPtr<ID3D11Texture2D>> textures;
  std::vector<ComPtr<ID3D11ShaderResourceView>> srvs;
  std::vector<ComPtr<ID3D11UnorderedAccessView>> uavs;
  // Three 16 x 16 textures, each with both views, so any of them can be read or written.
  for (int i = 0; i < 3; ++i) {
    textures.push_back(g.Texture(16));
    srvs.push_back(g.Srv(textures.back().Get()));
    uavs.push_back(g.Uav(textures.back().Get()));
  }
  // 32 bytes, the eight floats written before each dispatch.
  D3D11_BUFFER_DESC cbd{32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ComPtr<ID3D11Buffer> cb;
  ThrowIfFailed(g.device->CreateBuffer(&cbd, nullptr, &cb));
  ID3D11DeviceContext* c = g.context.Get();
  c->CSSetShader(shader.Get(), nullptr, 0);
  c->CSSetConstantBuffers(0, 1, cb.GetAddressOf());
  ID3D11ShaderResourceView* noSrv = nullptr;
  ID3D11UnorderedAccessView* noUav = nullptr;
  // Layer counters are snapshotted before the loop; the difference divided by iterations gives the
  // per-run barriers and submits.
  auto before = d3d11test::GetCounters(c);
  double seconds = 0, recording = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kDispatches; ++i) {
      // The fifth value changes with i, so every update carries new data.
      const float p[8] = {1, 1, 1, 1, float(i), 0, 0, 0};
      c->UpdateSubresource(cb.Get(), 0, nullptr, p, 0, 0);
      // Chained: i = 0 reads 0 and writes 1, i = 1 reads 1 and writes 2, i = 2 reads 2 and writes
      // 0. Independent: always reads 0 and writes 1 and 2 alternately.
      int src = chained ? i % 3 : 0, dst = chained ? (i + 1) % 3 : 1 + i % 2;
      c->CSSetShaderResources(0, 1, srvs[src].GetAddressOf());
      c->CSSetUnorderedAccessViews(0, 1, uavs[dst].GetAddressOf(), nullptr);
      c->Dispatch(1, 1, 1);
      // Unbinding after each dispatch means a texture just written as a UAV is not still bound
      // that way when the next dispatch binds it as a shader resource.
      c->CSSetShaderResources(0, 1, &noSrv);
      c->CSSetUnorderedAccessViews(0, 1, &noUav, nullptr);
    }
    // Recording time stops before the wait; `seconds` keeps running through Finish.
    recording += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The probe copy is queued after all 1,000 dispatches, so waiting for it waits for all of
    // them.
    g.Finish(textures[1].Get());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Dispatch and the binding calls return nothing: a refused one leaves a layer message.
  if (!benchcheck::DeviceWorked(state, g.device.Get())) return;
  auto after = d3d11test::GetCounters(c);
  double runs = double(state.iterations());
  // Converted to microseconds per dispatch: total seconds over iterations x 1000, times 10^6.
  state.counters["us_per_dispatch"] = seconds / (runs * kDispatches) * 1e6;
  state.counters["us_record_per_dispatch"] = recording / (runs * kDispatches) * 1e6;
  state.counters["barriers_per_run"] = double(after.barriers - before.barriers) / runs;
  state.counters["submits_per_run"] = double(after.submits - before.submits) / runs;
}
BENCHMARK(BM_SmallDispatches)->ArgName("chained")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<float> LargeImage() {
  std::vector<float> v(kLargeBytes / 4);
  // Values cycle from 0 to 1023.
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(i & 1023);
  return v;
}

// A 2048 x 2048 float texture created from memory.
void BM_UploadCreate(benchmark::State& state) {
  Gpu& g = Shared();
  std::vector<float> image = LargeImage();
  g.Texture(kLarge, image.data());  // the first creation also faults in fresh pages; later ones reuse them
  // The returned texture is released at the end of each iteration, so an iteration covers creation
  // and release.
  for (auto _ : state) benchmark::DoNotOptimize(g.Texture(kLarge, image.data()));
  if (!benchcheck::DeviceWorked(state, g.device.Get())) return;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeBytes));
}
BENCHMARK(BM_UploadCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

// UpdateSubresource of the whole texture, run to completion.
void BM_UploadUpdate(benchmark::State& state) {
  Gpu& g = Shared();
  std::vector<float> image = LargeImage();
  auto texture = g.Texture(kLarge);
  for (auto _ : state) {
    // Finish makes the upload complete inside the iteration.
    g.context->UpdateSubresource(texture.Get(), 0, nullptr, image.data(), kLarge * 16, 0);
    g.Finish(texture.Get());
  }
  if (!benchcheck::DeviceWorked(state, g.device.Get())) return;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeBytes));
}
BENCHMARK(BM_UploadUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Copy into a staging texture and Map it for reading (what a capture does).
void BM_Readback(benchmark::State& state) {
  Gpu& g = Shared();
  std::vector<float> image = LargeImage();
  auto texture = g.Texture(kLarge, image.data());
  D3D11_TEXTURE2D_DESC d{
      kLarge, kLarge, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ComPtr<ID3D11Texture2D> staging;
  ThrowIfFailed(g.device->CreateTexture2D(&d, nullptr, &staging));
  for (auto _ : state) {
    g.context->CopyResource(staging.Get(), texture.Get());
    D3D11_MAPPED_SUBRESOURCE m;
    // Map waits for the full copy to finish.
    ThrowIfFailed(g.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m));
    // Reads the last float so the whole mapping is reached.
    benchmark::DoNotOptimize(static_cast<float*>(m.pData)[kLargeBytes / 4 - 1]);
    g.context->Unmap(staging.Get(), 0);
  }
  if (!benchcheck::DeviceWorked(state, g.device.Get())) return;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeBytes));
}
BENCHMARK(BM_Readback)->Unit(benchmark::kMillisecond)->UseRealTime();

// memcpy of the bytes one copy dispatch reads and writes (single thread).
double MemcpySeconds(std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
  auto start = std::chrono::steady_clock::now();
  std::memcpy(b.data(), a.data(), a.size());
  benchmark::DoNotOptimize(b.data());
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Memcpy(benchmark::State& state) {
  // The same byte count the copy dispatch reads and writes.
  std::vector<uint8_t> a(kLargeBytes, 1), b(kLargeBytes, 2);
  for (auto _ : state) MemcpySeconds(a, b);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// One dispatch of 128 x 128 groups copying a 2048 x 2048 float texture, run to completion.
void BM_CopyDispatch(benchmark::State& state) {
  Gpu& g = Shared();
  std::vector<float> image = LargeImage();
  auto source = g.Texture(kLarge, image.data()), target = g.Texture(kLarge);
  auto srv = g.Srv(source.Get());
  auto uav = g.Uav(target.Get());
  auto shader = g.Shader("PlatformTestCopyComputeShader.cso");
  ID3D11DeviceContext* c = g.context.Get();
  c->CSSetShader(shader.Get(), nullptr, 0);
  c->CSSetShaderResources(0, 1, srv.GetAddressOf());
  c->CSSetUnorderedAccessViews(0, 1, uav.GetAddressOf(), nullptr);
  std::vector<uint8_t> a(kLargeBytes, 1), b(kLargeBytes, 2);
  double memcpyBest = 1e9;
  // The best of five memcpy runs, measured before the loop, is the baseline.
  for (int i = 0; i < 5; ++i) memcpyBest = std::min(memcpyBest, MemcpySeconds(a, b));
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // 2048 / 16 = 128 groups on each axis.
    c->Dispatch(kLarge / 16, kLarge / 16, 1);
    g.Finish(target.Get());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (!benchcheck::DeviceWorked(state, g.device.Get())) return;
  // Mean dispatch time over the best memcpy; 10 ms against 5 ms gives 2.
  state.counters["ratio_to_memcpy"] = seconds / double(state.iterations()) / memcpyBest;
  ID3D11UnorderedAccessView* noUav = nullptr;
  // Unbinds the target so it is no longer bound as a UAV after this benchmark.
  c->CSSetUnorderedAccessViews(0, 1, &noUav, nullptr);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeBytes));
}
BENCHMARK(BM_CopyDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
