/*
 * Checks the shader-loading helpers on the shared test device: reading a file as raw bytes, the
 * compute loader that returns an HRESULT, the pixel and geometry loaders that throw HResultError,
 * and the parallel compute loader that fills a list of slot and file pairs. Each test starts from
 * empty ComPtr slots. The tests that load into already filled slots compare reference counts
 * afterwards, to show that a replaced or failed slot gave up its old shader.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "GpuTestSupport.h"
#include "gpu/ShaderLoading.h"

namespace {

using Microsoft::WRL::ComPtr;

// The names carry no directory, so they resolve against the working directory; kMissing must name
// a file that is not there.
const wchar_t* const kCompute = L"FoundationTestFillComputeShader.cso";
const wchar_t* const kPixel = L"FoundationTestPixelShader.cso";
const wchar_t* const kGeometry = L"FoundationTestGeometryShader.cso";
const wchar_t* const kMissing = L"NoSuchShader.cso";

class ShaderLoadingTest : public gputest::GpuTest {};

// Counted references to an object, the caller's own among them.
ULONG References(IUnknown* object) {
  // AddRef then Release leaves the count as it was, and Release returns the count after its
  // decrement, so the result equals the count before the call: 1 when a single ComPtr holds the
  // object.
  object->AddRef();
  return object->Release();
}

TEST_F(ShaderLoadingTest, ReadFileBytesReturnsTheWholeFileInBinaryAndNothingForAMissingOne) {
  // Bytes a text-mode read would alter or stop at.
  const std::vector<uint8_t> content = {0x00, 0x0D, 0x0A, 0x1A, 0xFF, 0x0A, 0x00, 0x7F};
  {
    std::ofstream out("FoundationTestBytes.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  }
  // The whole vector is compared, so a read that stops early or alters any byte fails here.
  EXPECT_EQ(Lumivex::ReadFileBytes(L"FoundationTestBytes.bin"), content);
  // EXPECT_EQ does not abort the test, so the file is removed even when the comparison fails.
  std::remove("FoundationTestBytes.bin");

  // A missing file gives an empty vector, not an exception.
  EXPECT_TRUE(Lumivex::ReadFileBytes(kMissing).empty());
  EXPECT_FALSE(Lumivex::ReadFileBytes(kCompute).empty());
}

TEST_F(ShaderLoadingTest, ComputeLoaderReturnsTheDeviceResultAndEmptiesTheSlotOnFailure) {
  ComPtr<ID3D11ComputeShader> slot;
  ASSERT_EQ(Lumivex::LoadComputeShader(device(), slot, kCompute), S_OK);
  ASSERT_NE(slot, nullptr);
  // A slot still holding a shader (as after device loss) is released first:
  // afterwards only this test's copy refers to the old shader.
  const ComPtr<ID3D11ComputeShader> old = slot;
  // This loader returns E_INVALIDARG for the missing file instead of throwing it, and must still
  // clear the slot.
  EXPECT_EQ(Lumivex::LoadComputeShader(device(), slot, kMissing), E_INVALIDARG);
  EXPECT_EQ(slot, nullptr);
  // A count of 1 means only old still refers to the shader, so the loader dropped the slot's
  // reference instead of keeping it.
  EXPECT_EQ(References(old.Get()), 1u);
}

TEST_F(ShaderLoadingTest, PixelAndGeometryLoadersRaiseTheDeviceFailure) {
  ComPtr<ID3D11PixelShader> pixel;
  ComPtr<ID3D11GeometryShader> geometry;
  ASSERT_NO_THROW(Lumivex::LoadPixelShader(device(), pixel, kPixel));
  ASSERT_NO_THROW(Lumivex::LoadGeometryShader(device(), geometry, kGeometry));
  EXPECT_NE(pixel, nullptr);
  EXPECT_NE(geometry, nullptr);

  // Each case pairs a trace label with a load that must throw.
  struct Case {
    const char* name;
    std::function<void()> load;
  };
  const Case cases[] = {
      {"pixel, missing file", [&] { Lumivex::LoadPixelShader(device(), pixel, kMissing); }},
      {"geometry, missing file", [&] { Lumivex::LoadGeometryShader(device(), geometry, kMissing); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.load();
      // Reached only when the load returned normally; any other exception type escapes the catch
      // and gtest reports it as a failure.
      ADD_FAILURE() << "no exception";
    } catch (const HResultError& error) {
      EXPECT_EQ(error.Code(), E_INVALIDARG);
    }
  }
  // Both slots held shaders from the first loads, so null here shows that the throwing loaders
  // also empty the slot.
  EXPECT_EQ(pixel, nullptr);
  EXPECT_EQ(geometry, nullptr);
}

TEST_F(ShaderLoadingTest, ParallelListLoadsEverySlotAndReloadingReplacesThem) {
  std::array<ComPtr<ID3D11ComputeShader>, 6> slots;
  Lumivex::ComputeShaderList list;
  // The slots get filled by the load below, so each entry refers to its slot rather than to a copy
  // of it.
  for (auto& slot : slots) list.push_back({slot, kCompute});
  ASSERT_NO_THROW(Lumivex::LoadComputeShadersInParallel(device(), list));
  // Keep the first shaders alive so new ones cannot reuse their addresses.
  const std::array<ComPtr<ID3D11ComputeShader>, 6> first = slots;
  for (const auto& slot : first) ASSERT_NE(slot, nullptr);

  // A second load of the same list must replace every shader, including slots that are already
  // filled.
  ASSERT_NO_THROW(Lumivex::LoadComputeShadersInParallel(device(), list));
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_NE(slots[i], nullptr);
    EXPECT_NE(slots[i].Get(), first[i].Get()) << "slot " << i << " was not replaced";
    // A count of 1 means only first still refers to the old shader, so the reload released each
    // slot's previous reference.
    EXPECT_EQ(References(first[i].Get()), 1u) << "slot " << i << " kept a reference to its old shader";
  }
}

TEST_F(ShaderLoadingTest, ParallelListWithAMissingFileRaisesAndKeepsWhatLoaded) {
  // The broken entry sits in the middle of the list, so jobs exist both before and after the
  // failing one.
  constexpr size_t kEntries = 8, kBroken = 3;
  ComPtr<ID3D11ComputeShader> earlier;
  ASSERT_EQ(Lumivex::LoadComputeShader(device(), earlier, kCompute), S_OK);
  std::array<ComPtr<ID3D11ComputeShader>, kEntries> slots;
  // Every slot starts out holding the same earlier shader, so a slot whose job never ran still
  // reads non-null.
  slots.fill(earlier);
  Lumivex::ComputeShaderList list;
  for (size_t i = 0; i < kEntries; ++i) list.push_back({slots[i], i == kBroken ? kMissing : kCompute});

  try {
    Lumivex::LoadComputeShadersInParallel(device(), list);
    FAIL() << "no exception";
  } catch (const HResultError& error) {
    EXPECT_EQ(error.Code(), E_INVALIDARG);
  }
  // Only the slot whose file is missing is cleared.
  EXPECT_EQ(slots[kBroken], nullptr);
  // Every other slot holds either its new shader or, when its job was
  // cancelled before it started, the one it held before.
  for (size_t i = 0; i < kEntries; ++i) {
    if (i == kBroken) continue;
    EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }
}

TEST_F(ShaderLoadingTest, EmptyListLoadsNothing) {
  EXPECT_NO_THROW(Lumivex::LoadComputeShadersInParallel(device(), {}));
}

}  // namespace
