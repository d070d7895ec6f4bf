// Direct2D stand-in: the objects keep the state the panel gives them, hold the
// surface they wrap, and answer only their own interfaces.
#include <gtest/gtest.h>

#include "GpuTestSupport.h"
#include "platform/d3d11/D2D1.h"

namespace {

using gputest::ComPtr;

class Direct2DTest : public gputest::GpuTest {
 protected:
  // Builds a device context over the fixture's D3D11 device by going from the factory to an
  // ID2D1Device through its DXGI device. Failures are EXPECTs rather than ASSERTs so that the
  // helper can still return, and a caller may then get a null context, which the first test
  // asserts against.
  ComPtr<ID2D1DeviceContext> MakeContext() {
    ComPtr<ID2D1Factory2> factory;
    D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
    EXPECT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory2), &options,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    ComPtr<IDXGIDevice> dxgi;
    ThrowIfFailed(device()->QueryInterface(IID_PPV_ARGS(&dxgi)));
    ComPtr<ID2D1Device> d2dDevice;
    EXPECT_EQ(factory->CreateDevice(dxgi.Get(), &d2dDevice), S_OK);
    ComPtr<ID2D1DeviceContext> context;
    EXPECT_EQ(d2dDevice->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &context), S_OK);
    return context;
  }
};

TEST_F(Direct2DTest, ContextKeepsTargetDpiAndAntialiasMode) {
  ComPtr<ID2D1DeviceContext> context = MakeContext();
  ASSERT_TRUE(context);

  // The panel wraps back buffer 0 of its composition swap chain.
  ComPtr<IDXGISwapChain1> chain = gputest::MakeCompositionChain(device(), 8, 4);
  ComPtr<IDXGISurface> surface;
  ThrowIfFailed(chain->GetBuffer(0, IID_PPV_ARGS(&surface)));
  // Sets a premultiplied-alpha format, a DPI of 96 by 192, and the target plus cannot-draw
  // options; each is read back from the bitmap below.
  D2D1_BITMAP_PROPERTIES1 properties{
      {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED},
      96.0f,
      192.0f,
      static_cast<D2D1_BITMAP_OPTIONS>(D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW),
      nullptr};
  ComPtr<ID2D1Bitmap1> bitmap;
  ASSERT_EQ(context->CreateBitmapFromDxgiSurface(surface.Get(), &properties, &bitmap), S_OK);
  ComPtr<IDXGISurface> held;
  ASSERT_EQ(bitmap->GetSurface(&held), S_OK);
  // The bitmap holds the very surface it was made from, not a copy.
  EXPECT_EQ(held.Get(), surface.Get());
  EXPECT_EQ(bitmap->GetPixelFormat().alphaMode, D2D1_ALPHA_MODE_PREMULTIPLIED);
  EXPECT_EQ(bitmap->GetOptions(), D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW);

  context->SetTarget(bitmap.Get());
  context->SetDpi(96.0f, 192.0f);
  context->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
  ComPtr<ID2D1Image> target;
  context->GetTarget(&target);
  // The bitmap is converted to ID2D1Image before both sides go to void*, so the comparison is with
  // the same interface pointer that GetTarget hands out.
  EXPECT_EQ(static_cast<void*>(target.Get()), static_cast<void*>(static_cast<ID2D1Image*>(bitmap.Get())));
  FLOAT x = 0, y = 0;
  context->GetDpi(&x, &y);
  EXPECT_EQ(x, 96.0f);
  EXPECT_EQ(y, 192.0f);
  EXPECT_EQ(context->GetTextAntialiasMode(), D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);

  // Clearing the target must read back as a null target.
  context->SetTarget(nullptr);
  context->GetTarget(&target);
  EXPECT_FALSE(target);
}

TEST_F(Direct2DTest, FactoryAndObjectsRefuseWhatTheyAreNot) {
  // The output is seeded with a non-null value, so the check below proves that the refused call
  // writes null.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID3D11Device), nullptr, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // A null output pointer is refused with E_POINTER.
  EXPECT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory2), nullptr, nullptr), E_POINTER);

  ComPtr<ID2D1Factory2> factory;
  ASSERT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory2), nullptr,
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  ComPtr<ID2D1Device> d2dDevice;
  // A null DXGI device is refused with E_INVALIDARG.
  EXPECT_EQ(factory->CreateDevice(nullptr, &d2dDevice), E_INVALIDARG);

  ComPtr<ID2D1DeviceContext> context = MakeContext();
  ComPtr<ID2D1Bitmap1> bitmap;
  // A null surface is refused with E_INVALIDARG, even before the missing properties are looked at.
  EXPECT_EQ(context->CreateBitmapFromDxgiSurface(nullptr, nullptr, &bitmap), E_INVALIDARG);
  ComPtr<ID2D1Resource> resource;
  // As goes through QueryInterface: the context answers ID2D1Resource but not ID2D1Device.
  EXPECT_EQ(context.As(&resource), S_OK);
  ComPtr<ID2D1Device> notADevice;
  EXPECT_EQ(context.As(&notADevice), E_NOINTERFACE);
}

}  // namespace
