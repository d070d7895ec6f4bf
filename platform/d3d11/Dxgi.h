// The DXGI subset: device and adapter queries, the composition swap chain.
// Presented frames go to the sink attached with SetSwapChainFrameSink
// (Testing.h / the panel widget), not to an operating-system surface.
#pragma once

#include "platform/d3d11/D3D11.h"

enum DXGI_ALPHA_MODE : uint32_t {
  DXGI_ALPHA_MODE_UNSPECIFIED = 0,
  DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
  DXGI_ALPHA_MODE_STRAIGHT = 2,
  DXGI_ALPHA_MODE_IGNORE = 3,
};
enum DXGI_SCALING : uint32_t { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1, DXGI_SCALING_ASPECT_RATIO_STRETCH = 2 };
enum DXGI_SWAP_EFFECT : uint32_t {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};
constexpr UINT DXGI_USAGE_SHADER_INPUT = 0x10;
constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
constexpr UINT DXGI_PRESENT_TEST = 0x1;

struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  DXGI_SCALING Scaling;
  DXGI_SWAP_EFFECT SwapEffect;
  DXGI_ALPHA_MODE AlphaMode;
  UINT Flags;
};

struct RECT {
  LONG left, top, right, bottom;
};
struct POINT {
  LONG x, y;
};
struct DXGI_PRESENT_PARAMETERS {
  UINT DirtyRectsCount;
  RECT* pDirtyRects;
  RECT* pScrollRect;
  POINT* pScrollOffset;
};

struct DXGI_MATRIX_3X2_F {
  FLOAT _11, _12, _21, _22, _31, _32;
};

struct DXGI_ADAPTER_DESC {
  char Description[256];
  UINT VendorId;
  UINT DeviceId;
  SIZE_T DedicatedVideoMemory;
  SIZE_T SharedSystemMemory;
  // Ours: the device's largest 2D texture side and largest single
  // allocation, where Direct3D has fixed limits; 0 when not known.
  UINT MaxTexture2DSide;
  UINT64 MaxAllocationBytes;
};

struct IDXGIObject : IUnknown {
  static constexpr IID iid{0x2000};
  virtual HRESULT GetParent(REFIID riid, void** parent) = 0;
};
struct IDXGIDeviceSubObject : IDXGIObject {
  static constexpr IID iid{0x2001};
  virtual HRESULT GetDevice(REFIID riid, void** device) = 0;
};

struct IDXGISurface : IDXGIDeviceSubObject {
  static constexpr IID iid{0x2002};
};

struct IDXGIAdapter : IDXGIObject {
  static constexpr IID iid{0x2003};
  virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};

struct IDXGIDevice : IDXGIObject {
  static constexpr IID iid{0x2010};
  virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
};
struct IDXGIDevice1 : IDXGIDevice {
  static constexpr IID iid{0x2011};
  virtual HRESULT SetMaximumFrameLatency(UINT maxLatency) = 0;
  virtual HRESULT GetMaximumFrameLatency(UINT* maxLatency) = 0;
};
struct IDXGIDevice2 : IDXGIDevice1 {
  static constexpr IID iid{0x2012};
};
struct IDXGIDevice3 : IDXGIDevice2 {
  static constexpr IID iid{0x2013};
  virtual void Trim() = 0;
};

struct IDXGISwapChain : IDXGIDeviceSubObject {
  static constexpr IID iid{0x2020};
  virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
  virtual HRESULT GetBuffer(UINT index, REFIID riid, void** surface) = 0;
  virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
};
struct IDXGISwapChain1 : IDXGISwapChain {
  static constexpr IID iid{0x2021};
  virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
  virtual HRESULT Present1(UINT syncInterval, UINT flags, const DXGI_PRESENT_PARAMETERS* parameters) = 0;
};
struct IDXGISwapChain2 : IDXGISwapChain1 {
  static constexpr IID iid{0x2022};
  virtual HRESULT SetMatrixTransform(const DXGI_MATRIX_3X2_F* matrix) = 0;
  virtual HRESULT GetMatrixTransform(DXGI_MATRIX_3X2_F* matrix) = 0;
};

struct IDXGIOutput;
struct IDXGIFactory2 : IDXGIObject {
  static constexpr IID iid{0x2030};
  virtual HRESULT CreateSwapChainForComposition(IUnknown* device, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
};

#include <functional>

// Where presented frames go: the swap-chain panel widget attaches a sink that
// receives a copy of each presented back buffer (B8G8R8A8, rows top down).
// The call runs on the presenting thread; the sink must not block on the UI.
struct PresentedFrame {
  const BYTE* pixels;
  UINT width;
  UINT height;
  UINT rowPitch;
};
using SwapChainFrameSink = std::function<void(const PresentedFrame&)>;
HRESULT SetSwapChainFrameSink(IDXGISwapChain* swapChain, SwapChainFrameSink sink);
