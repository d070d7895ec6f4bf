// Direct2D objects that keep their state only; nothing is ever drawn through
// them, so no rendering back end sits behind them.
#include "platform/d3d11/D2D1.h"

#include "platform/d3d11/vulkan/ComObject.h"

using d3d11vk::ComObject;
using d3d11vk::InterfaceList;
using Microsoft::WRL::ComPtr;

namespace {

// Keeps the surface and a copy of the properties it was made from; each getter reads them back
// unchanged, so a bitmap's format, DPI and options are whatever CreateBitmapFromDxgiSurface was
// given.
class Bitmap final : public ComObject<Bitmap, InterfaceList<ID2D1Bitmap1, ID2D1Image, ID2D1Resource>, ID2D1Bitmap1> {
 public:
  // The properties are copied by value, so the caller's struct need not outlive the call, while
  // the ComPtr holds a reference to the surface.
  Bitmap(IDXGISurface* surface, const D2D1_BITMAP_PROPERTIES1& properties)
      : surface_(surface), properties_(properties) {}
  D2D1_PIXEL_FORMAT GetPixelFormat() const override { return properties_.pixelFormat; }
  // Either out pointer may be null, and that value is then skipped.
  void GetDpi(FLOAT* dpiX, FLOAT* dpiY) const override {
    if (dpiX) *dpiX = properties_.dpiX;
    if (dpiY) *dpiY = properties_.dpiY;
  }
  D2D1_BITMAP_OPTIONS GetOptions() const override { return properties_.bitmapOptions; }
  // CopyTo adds a reference for the caller, who must release it.
  HRESULT GetSurface(IDXGISurface** surface) const override { return surface_.CopyTo(surface); }

 private:
  ComPtr<IDXGISurface> surface_;
  D2D1_BITMAP_PROPERTIES1 properties_;
};

// Records the target, DPI and text antialias mode the program sets; the getters return the last
// values set, or the defaults below before any Set call.
class DeviceContext final
    : public ComObject<DeviceContext, InterfaceList<ID2D1DeviceContext, ID2D1Resource>, ID2D1DeviceContext> {
 public:
  void SetTarget(ID2D1Image* target) override { target_ = target; }
  void GetTarget(ID2D1Image** target) const override {
    // With no target set, CopyTo writes null; a null out pointer is skipped.
    if (target) target_.CopyTo(target);
  }
  void SetDpi(FLOAT dpiX, FLOAT dpiY) override {
    dpiX_ = dpiX;
    dpiY_ = dpiY;
  }
  void GetDpi(FLOAT* dpiX, FLOAT* dpiY) const override {
    if (dpiX) *dpiX = dpiX_;
    if (dpiY) *dpiY = dpiY_;
  }
  void SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE mode) override { antialiasMode_ = mode; }
  D2D1_TEXT_ANTIALIAS_MODE GetTextAntialiasMode() const override { return antialiasMode_; }
  HRESULT CreateBitmapFromDxgiSurface(IDXGISurface* surface, const D2D1_BITMAP_PROPERTIES1* properties,
                                      ID2D1Bitmap1** bitmap) override {
    // The out pointer is cleared before the argument checks, so on E_INVALIDARG the caller holds
    // null, not a stale value.
    if (!bitmap) return E_POINTER;
    *bitmap = nullptr;
    if (!surface || !properties) return E_INVALIDARG;
    *bitmap = new Bitmap(surface, *properties);
    return S_OK;
  }

 private:
  ComPtr<ID2D1Image> target_;
  FLOAT dpiX_ = 96.0f;
  FLOAT dpiY_ = 96.0f;
  D2D1_TEXT_ANTIALIAS_MODE antialiasMode_ = D2D1_TEXT_ANTIALIAS_MODE_DEFAULT;
};

class Device final : public ComObject<Device, InterfaceList<ID2D1Device, ID2D1Resource>, ID2D1Device> {
 public:
  explicit Device(IDXGIDevice* dxgiDevice) : dxgiDevice_(dxgiDevice) {}
  // Each call makes a new context with its own state, so two contexts from one device do not share
  // target, DPI or antialias mode.
  HRESULT CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options, ID2D1DeviceContext** context) override {
    if (!context) return E_POINTER;
    *context = new DeviceContext();
    return S_OK;
  }

 private:
  ComPtr<IDXGIDevice> dxgiDevice_;
};

class Factory final : public ComObject<Factory, InterfaceList<ID2D1Factory2>, ID2D1Factory2> {
 public:
  HRESULT CreateDevice(IDXGIDevice* dxgiDevice, ID2D1Device** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (!dxgiDevice) return E_INVALIDARG;
    *device = new Device(dxgiDevice);
    return S_OK;
  }
};

}  // namespace

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID riid, const D2D1_FACTORY_OPTIONS* options, void** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  if (type != D2D1_FACTORY_TYPE_SINGLE_THREADED && type != D2D1_FACTORY_TYPE_MULTI_THREADED) return E_INVALIDARG;
  ComPtr<ID2D1Factory2> created;
  // Attach takes the new factory without adding a reference; QueryInterface adds the caller's, so
  // when created goes out of scope only that one remains, or the factory is released if riid is
  // not supported.
  created.Attach(new Factory());
  return created->QueryInterface(riid, factory);
}
