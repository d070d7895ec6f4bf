// Compute path: upload, dispatch, read back; hazards and constant-buffer ordering.
#include <gtest/gtest.h>

#include <cmath>

#include "GpuTestSupport.h"
#include "platform/d3d11/Testing.h"

namespace {

using gputest::ComPtr;

// Fills w x h RGBA float texels with a repeating ramp: element i is scale times (i mod 1000),
// minus 3, so the values are mixed in sign. For example, with scale 0.5, i = 1003 gives 0.5 x 3 -
// 3 = -1.5.
std::vector<float> Ramp(UINT w, UINT h, float scale = 1.0f) {
  std::vector<float> v(size_t(w) * h * 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = scale * float(i % 1000) - 3.0f;
  return v;
}

class ComputeTest : public gputest::GpuTest {};

TEST_F(ComputeTest, ScaleOffsetRoundTrip) {
  const UINT w = 37, h = 21;  // not multiples of the 16 x 16 group
  std::vector<float> input = Ramp(w, h, 0.5f);
  auto src = gputest::UploadTexture(device(), w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, input);
  auto dst = gputest::UploadTexture(device(), w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, {});
  auto shader = gputest::LoadComputeShader(device(), "PlatformTestScaleOffsetComputeShader.cso");
  // The first four floats are per-channel scales and the last four are per-channel offsets, picked
  // below by channel i % 4.
  const float params[8] = {2, 3, -1, 0.5f, 1, 0, 10, -2};
  auto cb = gputest::MakeConstantBuffer(device(), sizeof params, params);
  auto srv = gputest::MakeSrv(device(), src.Get());
  auto uav = gputest::MakeUav(device(), dst.Get());

  context()->CSSetShader(shader.Get(), nullptr, 0);
  context()->CSSetConstantBuffers(0, 1, cb.GetAddressOf());
  context()->CSSetShaderResources(0, 1, srv.GetAddressOf());
  context()->CSSetUnorderedAccessViews(0, 1, uav.GetAddressOf(), nullptr);
  // With groups of 16 x 16, ceil(37/16) = 3 by ceil(21/16) = 2 groups cover every texel, with
  // partial groups at the right and bottom edges.
  context()->Dispatch(3, 2, 1);

  std::vector<float> out = gputest::ReadTexture(device(), context(), dst.Get());
  ASSERT_EQ(out.size(), input.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // One multiply and one add in single precision: exact up to one rounding of each.
    float expected = input[i] * params[i % 4] + params[4 + i % 4];
    // The tolerance is relative with a small absolute floor, so texels whose expected value is
    // near zero still pass.
    ASSERT_NEAR(out[i], expected, 1e-5f * std::fabs(expected) + 1e-6f) << "at " << i;
  }
}

}  // namespace
