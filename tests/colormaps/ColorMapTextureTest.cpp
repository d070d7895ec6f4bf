// The lookup texture of a colour map, read back from the device: one texel per
// stop, in order or reversed, and failures that reach the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "GpuTestSupport.h"
#include "colormaps/BuiltInColorMaps.h"
#include "colormaps/ColorMap.h"
#include "gpu/RenderTexture.h"

namespace Lumivex {
namespace {

class ColorMapTextureTest : public gputest::GpuTest {
 protected:
  // The texels as stops; empty when the target has no texture.
  std::vector<ColorMapStop> ReadBack(const RenderTexture& target) {
    if (!target.GetTexture()) return {};
    const std::vector<float> texels = gputest::ReadTexture(device(), context(), target.GetTexture());
    std::vector<ColorMapStop> stops(texels.size() / 4);
    std::memcpy(stops.data(), texels.data(), stops.size() * sizeof(ColorMapStop));
    return stops;
  }
};

// Uploading and copying move the floats unchanged, so the texels must equal the
// stops bit for bit: no tolerance.
void ExpectSameBits(const std::vector<ColorMapStop>& actual, const std::vector<ColorMapStop>& expected,
                    const std::string& where) {
  ASSERT_EQ(actual.size(), expected.size()) << where;
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(ColorMapStop)), 0) << where << " texel " << i;
}

TEST_F(ColorMapTextureTest, TexelsAreTheStopsInOrderOrReversed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    std::shared_ptr<ColorMap> map;
  };
  const Case cases[] = {
      {"magma, 256 stops", CreateColorMap(4)},
      {"RdYlBu, 8 stops", CreateColorMap(45)},
      {"one stop", std::make_shared<ColorMap>(std::vector<ColorMapStop>{{0.1f, 0.2f, 0.3f, 0.4f}}, L"one")},
      // Values a map need not keep in 0..1 travel unchanged, alpha included.
      {"raw floats", std::make_shared<ColorMap>(
                         std::vector<ColorMapStop>{{-1.0f, 2.5f, nan, 0.0f}, {1e-30f, -0.0f, 1e30f, 0.5f}}, L"raw")},
  };
  for (const Case& c : cases) {
    for (bool reversed : {false, true}) {
      const std::string where = c.name + (reversed ? " reversed" : "");
      RenderTexture target;
      ASSERT_EQ(c.map->CreateTexture(device(), target, reversed), S_OK) << where;
      const size_t n = c.map->GetStops().size();
      EXPECT_EQ(target.GetWidth(), n) << where;
      EXPECT_EQ(target.GetHeight(), 1u) << where;
      EXPECT_EQ(target.format, DXGI_FORMAT_R32G32B32A32_FLOAT) << where;
      EXPECT_EQ(target.depthFormat, DXGI_FORMAT_UNKNOWN) << where;
      EXPECT_NE(target.GetShaderResourceView(), nullptr) << where;
      EXPECT_NE(target.GetRenderTargetView(), nullptr) << where;
      EXPECT_NE(target.GetUnorderedAccessView(), nullptr) << where;
      EXPECT_EQ(target.GetDepthTexture(), nullptr) << where;

      std::vector<ColorMapStop> expected = c.map->GetStops();
      if (reversed) expected.assign(c.map->GetStops().rbegin(), c.map->GetStops().rend());
      ExpectSameBits(ReadBack(target), expected, where);
    }
  }
}

TEST_F(ColorMapTextureTest, SameTargetIsRebuiltOnEveryCall) {
  const auto magma = CreateColorMap(4);
  const auto rdylbu = CreateColorMap(45);
  RenderTexture target;
  ASSERT_EQ(magma->CreateTexture(device(), target, false), S_OK);
  ASSERT_EQ(rdylbu->CreateTexture(device(), target, true), S_OK);
  EXPECT_EQ(target.GetWidth(), 8u);
  const std::vector<ColorMapStop> reversed(rdylbu->GetStops().rbegin(), rdylbu->GetStops().rend());
  ExpectSameBits(ReadBack(target), reversed, "RdYlBu reversed after magma");
  ASSERT_EQ(rdylbu->CreateTexture(device(), target, false), S_OK);
  ExpectSameBits(ReadBack(target), rdylbu->GetStops(), "RdYlBu after RdYlBu reversed");
}

// A failure is returned, and the target keeps no texture of an earlier map that
// a lookup could still read.
TEST_F(ColorMapTextureTest, FailuresReachTheCallerAndLeaveNoStaleTexture) {
  const ColorMap empty;
  RenderTexture target;
  ASSERT_EQ(CreateColorMap(1)->CreateTexture(device(), target, false), S_OK);
  for (bool reversed : {false, true}) {
    EXPECT_EQ(empty.CreateTexture(device(), target, reversed), E_INVALIDARG);
    EXPECT_EQ(target.GetWidth(), 0u);
    EXPECT_EQ(target.GetTexture(), nullptr);
    EXPECT_EQ(target.GetShaderResourceView(), nullptr);
    EXPECT_EQ(target.GetUnorderedAccessView(), nullptr);
  }
  EXPECT_EQ(CreateColorMap(1)->CreateTexture(nullptr, target, false), E_POINTER);
  EXPECT_EQ(target.GetShaderResourceView(), nullptr);
}

}  // namespace
}  // namespace Lumivex
