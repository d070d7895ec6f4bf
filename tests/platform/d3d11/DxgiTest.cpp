// DXGI: the interfaces each object answers, the composition swap chain
// (back buffer, presents reaching the sink, pacing, resizing, injected
// failures), frame latency, matrix transform and trimming.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "GpuTestSupport.h"
#include "platform/d3d11/Dxgi.h"
#include "platform/d3d11/Testing.h"

namespace {

using gputest::ComPtr;

// Goes from the device to IDXGIDevice1, then to its adapter, then to the adapter's parent factory,
// passing each step's result through ThrowIfFailed.
ComPtr<IDXGIFactory2> FactoryOf(ID3D11Device* device) {
  ComPtr<IDXGIDevice1> dxgi;
  ThrowIfFailed(device->QueryInterface(IID_PPV_ARGS(&dxgi)));
  ComPtr<IDXGIAdapter> adapter;
  ThrowIfFailed(dxgi->GetAdapter(&adapter));
  ComPtr<IDXGIFactory2> factory;
  ThrowIfFailed(adapter->GetParent(IID_PPV_ARGS(&factory)));
  return factory;
}

DXGI_SWAP_CHAIN_DESC1 ChainDesc(UINT w, UINT h) { return gputest::CompositionChainDesc(w, h); }

class DxgiTest : public gputest::GpuTest {
 protected:
  // Creates a composition swap chain of the given size on the fixture's device and widens it to
  // IDXGISwapChain2, which the matrix transform calls need.
  ComPtr<IDXGISwapChain2> MakeChain(UINT w, UINT h) {
    DXGI_SWAP_CHAIN_DESC1 desc = ChainDesc(w, h);
    ComPtr<IDXGISwapChain1> chain;
    ThrowIfFailed(FactoryOf(device())->CreateSwapChainForComposition(device(), &desc, nullptr, &chain));
    ComPtr<IDXGISwapChain2> chain2;
    ThrowIfFailed(chain.As(&chain2));
    return chain2;
  }
  // Returns back buffer 0 as a texture; the chain answers only buffer 0, as the first test checks.
  ComPtr<ID3D11Texture2D> BackBuffer(IDXGISwapChain* chain) {
    ComPtr<ID3D11Texture2D> back;
    ThrowIfFailed(chain->GetBuffer(0, IID_PPV_ARGS(&back)));
    return back;
  }
};

// Returns only the HRESULT of asking object for T; the interface obtained is released when p goes
// out of scope.
template <class T>
HRESULT Ask(IUnknown* object) {
  ComPtr<T> p;
  return object->QueryInterface(IID_PPV_ARGS(&p));
}

TEST_F(DxgiTest, ObjectsAnswerTheirInterfacesOnly) {
  ID3D11Device* d = device();
  for (HRESULT hr : {Ask<ID3D11Device>(d), Ask<ID3D11Device1>(d), Ask<IDXGIDevice>(d), Ask<IDXGIDevice1>(d),
                     Ask<IDXGIDevice2>(d), Ask<IDXGIDevice3>(d), Ask<IDXGIObject>(d), Ask<IUnknown>(d)})
    EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Ask<ID3D11DeviceContext>(d), E_NOINTERFACE);
  EXPECT_EQ(Ask<IDXGISwapChain>(d), E_NOINTERFACE);
  // One identity: IUnknown from either side is the same pointer.
  ComPtr<IUnknown> a, b;
  ComPtr<IDXGIDevice> dxgi;
  ThrowIfFailed(d->QueryInterface(IID_PPV_ARGS(&a)));
  ThrowIfFailed(d->QueryInterface(IID_PPV_ARGS(&dxgi)));
  ThrowIfFailed(dxgi->QueryInterface(IID_PPV_ARGS(&b)));
  EXPECT_EQ(a.Get(), b.Get());

  // The immediate context answers ID3D11DeviceContext1 but is a separate object that does not
  // answer device interfaces.
  ID3D11DeviceContext* c = context();
  EXPECT_EQ(Ask<ID3D11DeviceContext1>(c), S_OK);
  EXPECT_EQ(Ask<ID3D11Device>(c), E_NOINTERFACE);

  auto chain = MakeChain(8, 8);
  for (HRESULT hr :
       {Ask<IDXGISwapChain>(chain.Get()), Ask<IDXGISwapChain1>(chain.Get()), Ask<IDXGISwapChain2>(chain.Get())})
    EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Ask<ID3D11Texture2D>(chain.Get()), E_NOINTERFACE);
  auto back = BackBuffer(chain.Get());
  EXPECT_EQ(Ask<IDXGISurface>(back.Get()), S_OK);
  ComPtr<ID3D11Device> owner;
  // The back buffer reports the device that the chain was made on as its owner.
  back->GetDevice(&owner);
  EXPECT_EQ(owner.Get(), d);
  ComPtr<IUnknown> unused;
  EXPECT_EQ(chain->GetBuffer(1, IID_PPV_ARGS(&unused)), DXGI_ERROR_INVALID_CALL) << "flip model: buffer 0 only";
}

TEST_F(DxgiTest, PresentHandsTheBackBufferTopRowFirstToTheSink) {
  const UINT w = 24, h = 10;
  auto chain = MakeChain(w, h);
  auto back = BackBuffer(chain.Get());
  D3D11_TEXTURE2D_DESC desc;
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, w);
  EXPECT_EQ(desc.Height, h);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  auto rtv = gputest::MakeRtv(device(), back.Get());
  const float color[4] = {1.0f, 0.0f, 0.2f, 1.0f};
  context()->ClearRenderTargetView(rtv.Get(), color);
  // Mark the top row: blue, green, red, alpha bytes.
  std::vector<uint8_t> row(w * 4);
  for (UINT x = 0; x < w; ++x) {
    row[x * 4 + 0] = uint8_t(x);
    row[x * 4 + 1] = 7;
    row[x * 4 + 2] = 9;
    row[x * 4 + 3] = 255;
  }
  // The box spans x from 0 to w and y from 0 to 1, so only the top row is written, from a source
  // pitch of w x 4 bytes.
  D3D11_BOX top{0, 0, 0, w, 1, 1};
  context()->UpdateSubresource(back.Get(), 0, &top, row.data(), w * 4, 0);

  int frames = 0;
  std::vector<uint8_t> pixels;
  UINT pitch = 0;
  // The sink copies rowPitch x height bytes, so any padding between rows is kept and the second
  // row starts at pitch rather than at w x 4.
  ThrowIfFailed(SetSwapChainFrameSink(chain.Get(), [&](const PresentedFrame& f) {
    ++frames;
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    pitch = f.rowPitch;
    pixels.assign(f.pixels, f.pixels + size_t(f.rowPitch) * f.height);
  }));
  ASSERT_EQ(chain->Present(1, 0), S_OK);
  ASSERT_EQ(frames, 1);
  // Byte 0 of each top-row pixel holds its x, so finding those bytes first in memory shows that
  // rows arrive top-down.
  for (UINT x = 0; x < w; ++x) EXPECT_EQ(pixels[x * 4], x) << "top row first";
  const uint8_t* second = &pixels[pitch];
  // 0.2 x 255 = 51: blue first in memory.
  EXPECT_EQ(second[0], 51);
  EXPECT_EQ(second[1], 0);
  EXPECT_EQ(second[2], 255);
  EXPECT_EQ(second[3], 255);

  // Present1 with no dirty rectangles or scroll also reaches the sink.
  DXGI_PRESENT_PARAMETERS none{0, nullptr, nullptr, nullptr};
  ASSERT_EQ(chain->Present1(0, 0, &none), S_OK);
  EXPECT_EQ(frames, 2);
  ThrowIfFailed(SetSwapChainFrameSink(chain.Get(), nullptr));
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  EXPECT_EQ(frames, 2) << "a removed sink gets nothing";
}

TEST_F(DxgiTest, SyncIntervalOnePacesPresentsToTheDisplayRate) {
  auto chain = MakeChain(4, 4);
  // The first present lies outside the timing, and each of the four timed presents then waits one
  // interval; 4 x 16.6 ms is 66.4 ms.
  ASSERT_EQ(chain->Present(1, 0), S_OK);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(chain->Present(1, 0), S_OK);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Four more vertical blanks of 1/60 s each; only a lower bound is certain.
  EXPECT_GE(ms, 4 * 16.6);
}

TEST_F(DxgiTest, ResizeBuffersKeepsWhatIsZeroAndRejectsOtherFormats) {
  auto chain = MakeChain(16, 8);
  // Asking for 2 buffers at 40 x 30 in the same format gives the back buffer the new size.
  ASSERT_EQ(chain->ResizeBuffers(2, 40, 30, DXGI_FORMAT_B8G8R8A8_UNORM, 0), S_OK);
  D3D11_TEXTURE2D_DESC desc;
  BackBuffer(chain.Get())->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 40u);
  EXPECT_EQ(desc.Height, 30u);
  // Zero counts and sizes with format UNKNOWN keep the current count, width and height, as
  // GetDesc1 shows.
  ASSERT_EQ(chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  DXGI_SWAP_CHAIN_DESC1 d1;
  ThrowIfFailed(chain->GetDesc1(&d1));
  EXPECT_EQ(d1.Width, 40u);
  EXPECT_EQ(d1.Height, 30u);
  EXPECT_EQ(d1.BufferCount, 2u);
  // A float format is refused with DXGI_ERROR_INVALID_CALL. A width of 16385, one over the 16384
  // limit, is refused with E_INVALIDARG.
  EXPECT_EQ(chain->ResizeBuffers(2, 8, 8, DXGI_FORMAT_R32G32B32A32_FLOAT, 0), DXGI_ERROR_INVALID_CALL);
  EXPECT_EQ(chain->ResizeBuffers(2, 16385, 8, DXGI_FORMAT_UNKNOWN, 0), E_INVALIDARG);
  BackBuffer(chain.Get())->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 40u) << "a failed resize keeps the buffers";
}

TEST_F(DxgiTest, InjectedFailureReachesOnlyTheNextPresentOrResize) {
  auto chain = MakeChain(8, 8);
  int frames = 0;
  ThrowIfFailed(SetSwapChainFrameSink(chain.Get(), [&](const PresentedFrame&) { ++frames; }));
  // The injected failure is used up by the next Present, which neither succeeds nor reaches the
  // sink; the present after it works normally.
  d3d11test::InjectSwapChainFailure(DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(chain->Present(1, 0), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(frames, 0) << "the failed present did nothing";
  EXPECT_EQ(chain->Present(0, 0), S_OK);
  EXPECT_EQ(frames, 1);

  d3d11test::InjectSwapChainFailure(DXGI_ERROR_DEVICE_RESET);
  // ResizeBuffers takes an injected failure the same way: the error is returned and the back
  // buffer stays at 8 x 8.
  EXPECT_EQ(chain->ResizeBuffers(2, 32, 32, DXGI_FORMAT_B8G8R8A8_UNORM, 0), DXGI_ERROR_DEVICE_RESET);
  D3D11_TEXTURE2D_DESC desc;
  BackBuffer(chain.Get())->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 8u) << "the failed resize did nothing";
  EXPECT_EQ(device()->GetDeviceRemovedReason(), S_OK) << "an injected failure does not remove the device";
}

TEST_F(DxgiTest, CreationRejectsDescriptionsTheCompositionModelForbids) {
  auto factory = FactoryOf(device());
  struct Case {
    const char* what;
    DXGI_SWAP_CHAIN_DESC1 desc;
  };
  std::vector<Case> cases;
  // Each case changes one thing in an otherwise valid description: zero width, a single buffer, a
  // float format, or the discard swap effect.
  cases.push_back({"zero width", ChainDesc(0, 8)});
  cases.push_back({"one buffer", ChainDesc(8, 8)});
  cases.back().desc.BufferCount = 1;
  cases.push_back({"float format", ChainDesc(8, 8)});
  cases.back().desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  cases.push_back({"blit model", ChainDesc(8, 8)});
  cases.back().desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  for (const Case& c : cases) {
    ComPtr<IDXGISwapChain1> chain;
    EXPECT_EQ(factory->CreateSwapChainForComposition(device(), &c.desc, nullptr, &chain), DXGI_ERROR_INVALID_CALL)
        << c.what;
    // After a refused creation, the output pointer stays null.
    EXPECT_EQ(chain, nullptr) << c.what;
  }
  DXGI_SWAP_CHAIN_DESC1 ok = ChainDesc(8, 8);
  ComPtr<IDXGISwapChain1> chain;
  // With a valid description but a null device, the result is E_INVALIDARG rather than
  // DXGI_ERROR_INVALID_CALL.
  EXPECT_EQ(factory->CreateSwapChainForComposition(nullptr, &ok, nullptr, &chain), E_INVALIDARG);
}

TEST_F(DxgiTest, LatencyMatrixAndTrimAreKept) {
  ComPtr<IDXGIDevice3> dxgi;
  ThrowIfFailed(device()->QueryInterface(IID_PPV_ARGS(&dxgi)));
  ASSERT_EQ(dxgi->SetMaximumFrameLatency(1), S_OK);
  UINT latency = 0;
  ASSERT_EQ(dxgi->GetMaximumFrameLatency(&latency), S_OK);
  EXPECT_EQ(latency, 1u);
  // The trim count is read before and after, so exactly one increment per Trim is required.
  uint64_t trims = d3d11test::GetTrimCount(device());
  dxgi->Trim();
  EXPECT_EQ(d3d11test::GetTrimCount(device()), trims + 1);

  auto chain = MakeChain(4, 4);
  // Fields in order are _11, _12, _21, _22, _31, _32: x scale 0.5, y scale 2, and a translation of
  // 3 and 4.
  DXGI_MATRIX_3X2_F m{0.5f, 0, 0, 2.0f, 3, 4}, back{};
  ASSERT_EQ(chain->SetMatrixTransform(&m), S_OK);
  ASSERT_EQ(chain->GetMatrixTransform(&back), S_OK);
  EXPECT_EQ(back._11, 0.5f);
  EXPECT_EQ(back._22, 2.0f);
  EXPECT_EQ(back._32, 4.0f);
  EXPECT_EQ(chain->SetMatrixTransform(nullptr), E_INVALIDARG);

  ComPtr<IDXGIAdapter> adapter;
  ThrowIfFailed(dxgi->GetAdapter(&adapter));
  DXGI_ADAPTER_DESC ad;
  ThrowIfFailed(adapter->GetDesc(&ad));
  // The adapter's description matches the name that the test hooks report for the device.
  EXPECT_EQ(std::string(ad.Description), d3d11test::AdapterName(device()));
  // The CPU device's resources take the host's memory: the adapter reports all of it.
  if (d3d11test::AdapterName(device()).find("llvmpipe") != std::string::npos) {
    // For example, 4,194,304 pages of 4096 bytes must be reported as 16 GiB of dedicated plus
    // shared memory.
    EXPECT_EQ(uint64_t{ad.DedicatedVideoMemory} + ad.SharedSystemMemory,
              uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)));
  }
}

TEST(DeviceCreationTest, AcceptsTheProgramsRequestAndReportsItsFirstLevel) {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                      D3D_FEATURE_LEVEL_9_1};
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL chosen{};
  // Seven levels from 11_1 down to 9_1 are passed along with the program's own flags, and the
  // first listed level must come back as the chosen one.
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0x120, levels, 7, D3D11_SDK_VERSION, &device,
                              &chosen, &context),
            S_OK);
  EXPECT_EQ(chosen, D3D_FEATURE_LEVEL_11_1);
  EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
  ComPtr<ID3D11DeviceContext> same;
  device->GetImmediateContext(&same);
  // The context returned at creation is the device's immediate context.
  EXPECT_EQ(same.Get(), context.Get());
  // Passing SDK version 1 instead of D3D11_SDK_VERSION fails with E_INVALIDARG.
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 7, 1, &device, nullptr, nullptr),
            E_INVALIDARG)
      << "wrong SDK version";
}

}  // namespace
