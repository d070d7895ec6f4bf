// The GPU FFT against a direct double-precision DFT (small sizes) and FFTW
// (the sizes that fix the ping parity), plus sizing and copying.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "gpu/GpuFft.h"
#include "tests/gpu/TextureOperationsFixture.h"

namespace Lumivex::testing {
namespace {

using Complex = std::complex<double>;

// One channel of a complex image, rows from the top.
struct ComplexImage {
  uint32_t width, height;
  std::vector<Complex> values;
  // The product is taken in size_t so that large images cannot overflow 32 bits.
  Complex& At(uint32_t x, uint32_t y) { return values[size_t{y} * width + x]; }
};

// Values are appended row by row, in the same order that At indexes them.
ComplexImage Channel(const Image& real, const Image& imaginary, uint32_t channel) {
  ComplexImage image{real.width, real.height, {}};
  for (uint32_t y = 0; y < real.height; ++y) {
    for (uint32_t x = 0; x < real.width; ++x) {
      image.values.emplace_back(real.At(x, y, channel), imaginary.At(x, y, channel));
    }
  }
  return image;
}

// Direct DFT along rows (direction 0) or columns (1); the inverse divides by
// the length, as the pass shaders do.
ComplexImage Dft(const ComplexImage& in, int direction, bool inverse) {
  // Copying the input gives the output the right size; each line is then written in place.
  ComplexImage out = in;
  const uint32_t n = direction == 0 ? in.width : in.height;
  const uint32_t lines = direction == 0 ? in.height : in.width;
  // Forward uses exp(-2 pi i jk / n) and inverse uses exp(+2 pi i jk / n).
  const double sign = inverse ? 1.0 : -1.0;
  for (uint32_t line = 0; line < lines; ++line) {
    for (uint32_t k = 0; k < n; ++k) {
      Complex sum = 0;
      for (uint32_t j = 0; j < n; ++j) {
        const Complex v =
            direction == 0 ? in.values[size_t{line} * in.width + j] : in.values[size_t{j} * in.width + line];
        // Reducing j * k mod n before scaling keeps the angle below 2 pi; with n = 16, j = 5 and k
        // = 7, the product 35 reduces to 3, giving an angle of 2 pi * 3 / 16.
        sum += v * std::polar(1.0, sign * 2 * std::numbers::pi * double(size_t{j} * k % n) / n);
      }
      if (inverse) sum /= n;
      (direction == 0 ? out.values[size_t{line} * in.width + k] : out.values[size_t{k} * in.width + line]) = sum;
    }
  }
  return out;
}

// The same 2-D transform by FFTW, for the larger sizes.
ComplexImage Fftw2d(const ComplexImage& in, bool inverse) {
  ComplexImage out = in;
  // std::complex<double> is laid out as two doubles, so it can be reinterpreted as fftw_complex
  // and transformed in place.
  auto* data = reinterpret_cast<fftw_complex*>(out.values.data());
  // Height is the first dimension and width the second, matching the row-major order;
  // FFTW_ESTIMATE plans without overwriting the array that already holds the input.
  fftw_plan plan = fftw_plan_dft_2d(static_cast<int>(in.height), static_cast<int>(in.width), data, data,
                                    inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  if (inverse) {
    // FFTW's backward transform is unnormalised, so the result is divided by width * height to
    // match the shaders' 1/n per pass.
    for (Complex& v : out.values) v /= double(in.width) * in.height;
  }
  return out;
}

class GpuFftTest : public TextureOperationsTest {
 protected:
  // The ping pair's channel c as complex values.
  ComplexImage Result(uint32_t channel) {
    // Pair p is textures 2p (real) and 2p + 1 (imaginary); pingIndex selects the pair that holds
    // the latest pass output.
    const Image real{static_cast<uint32_t>(fft.width), static_cast<uint32_t>(fft.height), 4,
                     gputest::ReadTexture(device.Get(), context.Get(), fft.textures[2 * fft.pingIndex].Get())};
    const Image imaginary{static_cast<uint32_t>(fft.width), static_cast<uint32_t>(fft.height), 4,
                          gputest::ReadTexture(device.Get(), context.Get(), fft.textures[2 * fft.pingIndex + 1].Get())};
    return Channel(real, imaginary, channel);
  }

  // Worst difference over all values.
  static double MaxError(const ComplexImage& actual, const ComplexImage& expected) {
    double worst = 0;
    for (size_t i = 0; i < actual.values.size(); ++i)
      worst = std::max(worst, std::abs(actual.values[i] - expected.values[i]));
    return worst;
  }

  // Float rounding grows with log2 of the size and with the magnitude of the
  // outputs (up to sqrt(size) for inputs in [-1, 1]); structural faults
  // give errors of the outputs' own size.
  static double Tolerance(uint32_t width, uint32_t height) {
    const double n = double(width) * height;
    // For example, a 64 x 32 image has n = 2048, giving 2e-6 * 11 * 45.25 ≈ 1e-3; a single 64-wide
    // row gives 2e-6 * 6 * 8 ≈ 1e-4.
    return 2e-6 * std::log2(n) * std::sqrt(n);
  }

  GpuFft fft;
};

TEST_F(GpuFftTest, MatchesDirectDftAlongEachDirection) {
  const struct { uint32_t width, height; } sizes[] = {{16, 16}, {32, 16}, {16, 32}, {64, 32}};
  for (const auto& size : sizes) {
    for (int inverse = 0; inverse < 2; ++inverse) {
      SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                   (inverse ? " inverse" : " forward"));
      const Image real = RandomImage(size.width, size.height, 4, -1, 1, 10);
      const Image imaginary = RandomImage(size.width, size.height, 4, -1, 1, 11);
      const RenderTexture realTexture = Upload(real);
      const RenderTexture imaginaryTexture = Upload(imaginary);
      // Every listed size is already a power of two, so the transform runs without padding and
      // matches the direct DFT value for value.
      fft.Resize(device.Get(), context.Get(), size.width, size.height);
      fft.LoadInputs(realTexture.GetShaderResourceView(), imaginaryTexture.GetShaderResourceView(), size.width,
                     size.height);

      fft.Run(0, inverse);
      // Each pass swaps the pair, so after the row passes the parity equals log2 of the width:
      // width 32 takes 5 passes and leaves ping at 1.
      EXPECT_EQ(fft.pingIndex, fft.log2Sizes[0] % 2);
      for (uint32_t c = 0; c < 4; ++c) {
        const ComplexImage rows = Dft(Channel(real, imaginary, c), 0, inverse);
        // Each row is a separate 1-D transform of length width, so the tolerance uses width x 1.
        EXPECT_LT(MaxError(Result(c), rows), Tolerance(size.width, 1)) << "rows, channel " << c;
      }
      fft.Run(1, inverse);
      EXPECT_EQ(fft.pingIndex, (fft.log2Sizes[0] + fft.log2Sizes[1]) % 2);
      for (uint32_t c = 0; c < 4; ++c) {
        // The 2-D reference applies the row transform first and then the column transform, as the
        // two Run calls do.
        const ComplexImage both = Dft(Dft(Channel(real, imaginary, c), 0, inverse), 1, inverse);
        EXPECT_LT(MaxError(Result(c), both), Tolerance(size.width, size.height)) << "2-D, channel " << c;
      }
    }
  }
}

TEST_F(GpuFftTest, ForwardThenInverseReturnsTheInput) {
  const Image real = RandomImage(64, 32, 4, -1, 1, 12);
  const Image imaginary = RandomImage(64, 32, 4, -1, 1, 13);
  const RenderTexture realTexture = Upload(real);
  const RenderTexture imaginaryTexture = Upload(imaginary);
  fft.Resize(device.Get(), context.Get(), 64, 32);
  fft.LoadInputs(realTexture.GetShaderResourceView(), imaginaryTexture.GetShaderResourceView(), 64, 32);
  // Forward rows and columns followed by inverse rows and columns should restore the input, since
  // each inverse pass divides by its length.
  fft.Run(0, 0);
  fft.Run(1, 0);
  fft.Run(0, 1);
  fft.Run(1, 1);
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_LT(MaxError(Result(c), Channel(real, imaginary, c)), 1e-5) << "channel " << c;
  }
}

// 512 x 512 takes 18 passes (result in pair 0), 1024 x 512 takes 19 (pair 1).
TEST_F(GpuFftTest, PassCountFixesTheResultPair) {
  const struct {
    uint32_t width, height;
    int pair;
  } cases[] = {{512, 512, 0}, {1024, 512, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Image real = RandomImage(c.width, c.height, 4, -1, 1, 14);
    const Image imaginary = RandomImage(c.width, c.height, 4, -1, 1, 15);
    const RenderTexture realTexture = Upload(real);
    const RenderTexture imaginaryTexture = Upload(imaginary);
    fft.Resize(device.Get(), context.Get(), c.width, c.height);
    fft.LoadInputs(realTexture.GetShaderResourceView(), imaginaryTexture.GetShaderResourceView(), c.width, c.height);
    // The dispatch counter is read before and after, and each butterfly pass adds exactly one
    // dispatch.
    const uint64_t before = d3d11test::GetCounters(context.Get()).dispatches;
    fft.Run(0, 0);
    fft.Run(1, 0);
    EXPECT_EQ(d3d11test::GetCounters(context.Get()).dispatches - before, uint64_t(fft.log2Sizes[0] + fft.log2Sizes[1]));
    EXPECT_EQ(fft.pingIndex, c.pair);
    EXPECT_EQ(fft.pongIndex, 1 - c.pair);
    // Only channel 1 is compared, against FFTW's forward 2-D transform.
    EXPECT_LT(MaxError(Result(1), Fftw2d(Channel(real, imaginary, 1), false)), Tolerance(c.width, c.height));
  }
}

TEST_F(GpuFftTest, ResizeTakesPowersOfTwo) {
  const struct {
    int32_t width, height, texturesWidth, texturesHeight, rowPasses, columnPasses;
  } cases[] = {{1000, 300, 1024, 512, 10, 9}, {8192, 16, 8192, 16, 13, 4}, {17, 16, 32, 16, 5, 4}, {0, 1, 1, 1, 0, 0}};
  for (const auto& c : cases) {
    fft.Resize(device.Get(), context.Get(), c.width, c.height);
    EXPECT_EQ(fft.width, c.texturesWidth);
    EXPECT_EQ(fft.height, c.texturesHeight);
    EXPECT_EQ(fft.sizes[0], c.texturesWidth);
    EXPECT_EQ(fft.sizes[1], c.texturesHeight);
    EXPECT_EQ(fft.log2Sizes[0], c.rowPasses);
    EXPECT_EQ(fft.log2Sizes[1], c.columnPasses);
    // Resize resets the ping index to pair 0.
    EXPECT_EQ(fft.pingIndex, 0);
    D3D11_TEXTURE2D_DESC desc;
    fft.textures[3]->GetDesc(&desc);
    EXPECT_EQ(desc.Width, UINT(c.texturesWidth));
    EXPECT_EQ(desc.BindFlags, 0xA8u);
    // Every shader must exist after each Resize.
    for (const auto& shader : fft.shaders) EXPECT_NE(shader.Get(), nullptr);
  }
  // Shaders survive Release; the sizes then always differ from a request.
  ID3D11ComputeShader* shader = fft.shaders[0].Get();
  fft.Release();
  EXPECT_EQ(fft.width, -1);
  EXPECT_EQ(fft.height, -1);
  EXPECT_EQ(fft.textures[0].Get(), nullptr);
  EXPECT_EQ(fft.constantBuffer.Get(), nullptr);
  EXPECT_EQ(fft.shaders[0].Get(), shader);
}

TEST_F(GpuFftTest, SmallSizesRunNoGroups) {
  // With a length of 1 in both directions, log2 is 0 and neither Run dispatches.
  fft.Resize(device.Get(), context.Get(), 1, 1);
  uint64_t before = d3d11test::GetCounters(context.Get()).dispatches;
  fft.Run(0, 0);
  fft.Run(1, 0);
  EXPECT_EQ(d3d11test::GetCounters(context.Get()).dispatches, before);  // no pass at length 1

  fft.Resize(device.Get(), context.Get(), 8, 8);
  before = d3d11test::GetCounters(context.Get()).dispatches;
  fft.Run(0, 0);
  // A width of 8 means three row passes, one dispatch each.
  EXPECT_EQ(d3d11test::GetCounters(context.Get()).dispatches, before + 3);
  const d3d11test::ContextCounters counters = d3d11test::GetCounters(context.Get());
  EXPECT_EQ(counters.lastDispatchGroups[0] * counters.lastDispatchGroups[1], 0u);  // 8 / 16 truncates to zero
}

TEST_F(GpuFftTest, CopyInPadsWithZerosAndCrops) {
  const struct {
    uint32_t sourceWidth, sourceHeight;
    int32_t width, height;
  } cases[] = {{1030, 700, 2048, 1024}, {10, 10, 16, 16}, {40, 24, 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceWidth) + " x " + std::to_string(c.sourceHeight));
    // Source values lie in [1, 2], so none of them is zero and padding cannot be mistaken for
    // data.
    const Image source = RandomImage(c.sourceWidth, c.sourceHeight, 4, 1, 2, 16);
    const RenderTexture sourceTexture = Upload(source);
    fft.Resize(device.Get(), context.Get(), c.width, c.height);
    // Earlier content must not survive the copy.
    const FLOAT ones[4] = {1, 1, 1, 1};
    context->ClearRenderTargetView(fft.renderTargetViews[2].Get(), ones);
    GpuFft::CopyIn(device.Get(), context.Get(), sourceTexture.GetShaderResourceView(),
                   fft.unorderedAccessViews[2].Get(), c.sourceWidth, c.sourceHeight, fft.width, fft.height);
    const std::vector<float> copied = gputest::ReadTexture(device.Get(), context.Get(), fft.textures[2].Get());
    for (uint32_t y = 0; y < uint32_t(fft.height); ++y) {
      for (uint32_t x = 0; x < uint32_t(fft.width); ++x) {
        const bool inside = x < c.sourceWidth && y < c.sourceHeight;
        for (uint32_t k = 0; k < 4; ++k) {
          // The copy is compared exactly: it must carry values over without filtering, and leave
          // zeros everywhere outside the source.
          ASSERT_EQ(copied[(size_t{y} * fft.width + x) * 4 + k], inside ? source.At(x, y, k) : 0.0f) << x << ", " << y;
        }
      }
    }
  }
}

// CopyIn's process-wide shader holds its device weakly: dropping the device
// destroys it, and a later device gets a shader of its own.
TEST(GpuFftCopyIn, KeepsNoDeviceAliveAndServesTheNextOne) {
  std::vector<float> input(16 * 16 * 4);
  // The values follow i % 61, so neighbouring words differ and a shifted copy would not match.
  for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 61);
  // Each call creates a device that lives only inside the lambda and is released when the lambda
  // returns.
  auto copyOnNewDevice = [&](bool* destroyed) {
    gputest::GpuDevice gpu = gputest::CreateDevice();
    ComPtr<ID3DDestructionNotifier> notifier;
    ThrowIfFailed(gpu.device.As(&notifier));
    UINT id = 0;
    // The callback sets the flag once the device object is actually destroyed.
    ThrowIfFailed(
        notifier->RegisterDestructionCallback([](void* flag) { *static_cast<bool*>(flag) = true; }, destroyed, &id));
    auto source = gputest::UploadTexture(gpu.device.Get(), 16, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, input);
    auto target = gputest::UploadTexture(gpu.device.Get(), 16, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, {});
    GpuFft::CopyIn(gpu.device.Get(), gpu.context.Get(), gputest::MakeSrv(gpu.device.Get(), source.Get()).Get(),
                   gputest::MakeUav(gpu.device.Get(), target.Get()).Get(), 16, 16, 16, 16);
    // The copy must reproduce the input exactly on each new device.
    EXPECT_EQ(gputest::ReadTexture(gpu.device.Get(), gpu.context.Get(), target.Get()), input);
  };
  bool firstDestroyed = false, secondDestroyed = false;
  copyOnNewDevice(&firstDestroyed);
  // After the lambda returns the test holds no references, so a flag still false means something
  // else kept the device alive.
  EXPECT_TRUE(firstDestroyed) << "the copy shader kept its device alive";
  // The second device needs a shader of its own; the exact comparison inside the lambda checks
  // that it got one.
  copyOnNewDevice(&secondDestroyed);
  EXPECT_TRUE(secondDestroyed);
}

// Two devices alive at once, each copying in turn: the shader made for one
// is never run on the other, whose copy is then exact too, and the
// validation layer sees no object of a foreign device.
TEST(GpuFftCopyIn, ServesOnlyTheDeviceItWasMadeFor) {
  gputest::GpuDevice first = gputest::CreateDevice();
  gputest::GpuDevice second = gputest::CreateDevice();
  // Earlier validation messages are drained, so the final check sees only messages produced by
  // this test.
  d3d11test::TakeValidationMessages();
  auto copy = [](gputest::GpuDevice& gpu, float salt) {
    std::vector<float> input(32 * 16 * 4);
    // The salt makes each device's input different, so a copy that read the other device's data
    // would not match.
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 53) + salt;
    auto source = gputest::UploadTexture(gpu.device.Get(), 32, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, input);
    auto target = gputest::UploadTexture(gpu.device.Get(), 32, 16, DXGI_FORMAT_R32G32B32A32_FLOAT, {});
    GpuFft::CopyIn(gpu.device.Get(), gpu.context.Get(), gputest::MakeSrv(gpu.device.Get(), source.Get()).Get(),
                   gputest::MakeUav(gpu.device.Get(), target.Get()).Get(), 32, 16, 32, 16);
    EXPECT_EQ(gputest::ReadTexture(gpu.device.Get(), gpu.context.Get(), target.Get()), input);
  };
  // The two devices alternate for two rounds, so each copy follows a copy made on the other
  // device.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    copy(first, 0.25f);
    copy(second, 0.5f);
  }
  // An empty message list means the validation layer reported nothing during the copies.
  EXPECT_EQ(d3d11test::TakeValidationMessages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace Lumivex::testing
