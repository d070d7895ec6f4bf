// Direct2D objects that hold their state only: the program keeps them in step
// with the swap chain but draws nothing through them.
#pragma once

#include "platform/d3d11/Dxgi.h"

// D2D1CreateFactory accepts only these two values and returns E_INVALIDARG for any other; both
// give the same kind of factory.
enum D2D1_FACTORY_TYPE : uint32_t { D2D1_FACTORY_TYPE_SINGLE_THREADED = 0, D2D1_FACTORY_TYPE_MULTI_THREADED = 1 };
enum D2D1_DEBUG_LEVEL : uint32_t { D2D1_DEBUG_LEVEL_NONE = 0, D2D1_DEBUG_LEVEL_ERROR = 1 };
enum D2D1_DEVICE_CONTEXT_OPTIONS : uint32_t { D2D1_DEVICE_CONTEXT_OPTIONS_NONE = 0 };
enum D2D1_TEXT_ANTIALIAS_MODE : uint32_t {
  D2D1_TEXT_ANTIALIAS_MODE_DEFAULT = 0,
  D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE = 1,
  D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE = 2,
  D2D1_TEXT_ANTIALIAS_MODE_ALIASED = 3,
};
enum D2D1_ALPHA_MODE : uint32_t {
  D2D1_ALPHA_MODE_UNKNOWN = 0,
  D2D1_ALPHA_MODE_PREMULTIPLIED = 1,
  D2D1_ALPHA_MODE_STRAIGHT = 2,
  D2D1_ALPHA_MODE_IGNORE = 3,
};
// Single-bit flags combined with OR, so TARGET | CPU_READ is 5; the bitmap stores and returns the
// combined value unchanged.
enum D2D1_BITMAP_OPTIONS : uint32_t {
  D2D1_BITMAP_OPTIONS_NONE = 0,
  D2D1_BITMAP_OPTIONS_TARGET = 1,
  D2D1_BITMAP_OPTIONS_CANNOT_DRAW = 2,
  D2D1_BITMAP_OPTIONS_CPU_READ = 4,
};

struct D2D1_PIXEL_FORMAT {
  DXGI_FORMAT format;
  D2D1_ALPHA_MODE alphaMode;
};
// Copied whole into the bitmap, so every field read back later is the value passed at creation.
struct D2D1_BITMAP_PROPERTIES1 {
  D2D1_PIXEL_FORMAT pixelFormat;
  FLOAT dpiX;
  FLOAT dpiY;
  D2D1_BITMAP_OPTIONS bitmapOptions;
  void* colorContext;
};
struct D2D1_FACTORY_OPTIONS {
  D2D1_DEBUG_LEVEL debugLevel;
};

struct ID2D1Resource : IUnknown {
  // Each interface has its own iid; the D2D1 ones sit at 0x3000 to 0x3005, apart from the D3D11
  // ones in the 0x1100 range.
  static constexpr IID iid{0x3000};
};
struct ID2D1Image : ID2D1Resource {
  static constexpr IID iid{0x3001};
};
// Derives from ID2D1Image, so a bitmap can be passed straight to SetTarget as the context's
// target.
struct ID2D1Bitmap1 : ID2D1Image {
  static constexpr IID iid{0x3002};
  virtual D2D1_PIXEL_FORMAT GetPixelFormat() const = 0;
  virtual void GetDpi(FLOAT* dpiX, FLOAT* dpiY) const = 0;
  virtual D2D1_BITMAP_OPTIONS GetOptions() const = 0;
  virtual HRESULT GetSurface(IDXGISurface** surface) const = 0;
};
struct ID2D1DeviceContext : ID2D1Resource {
  static constexpr IID iid{0x3003};
  virtual void SetTarget(ID2D1Image* target) = 0;
  virtual void GetTarget(ID2D1Image** target) const = 0;
  virtual void SetDpi(FLOAT dpiX, FLOAT dpiY) = 0;
  virtual void GetDpi(FLOAT* dpiX, FLOAT* dpiY) const = 0;
  virtual void SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE mode) = 0;
  virtual D2D1_TEXT_ANTIALIAS_MODE GetTextAntialiasMode() const = 0;
  virtual HRESULT CreateBitmapFromDxgiSurface(IDXGISurface* surface, const D2D1_BITMAP_PROPERTIES1* properties,
                                              ID2D1Bitmap1** bitmap) = 0;
};
struct ID2D1Device : ID2D1Resource {
  static constexpr IID iid{0x3004};
  virtual HRESULT CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options, ID2D1DeviceContext** context) = 0;
};
struct ID2D1Factory2 : IUnknown {
  // Unlike the other D2D1 interfaces here, this one derives from IUnknown directly rather than
  // from ID2D1Resource.
  static constexpr IID iid{0x3005};
  virtual HRESULT CreateDevice(IDXGIDevice* dxgiDevice, ID2D1Device** device) = 0;
};

// riid selects the interface written to factory; on any failure factory is left null.
HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID riid, const D2D1_FACTORY_OPTIONS* options, void** factory);
