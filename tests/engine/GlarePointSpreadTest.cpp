// The glare of one bright pixel on black, made by the panel's whole filter
// chain, against the filter that the spectrum of the same aperture gives when
// computed here in double precision: the veil fades out before the filter's
// border instead of ending in an edge, it keeps its level near the source,
// and the resampling of the spectrum per wavelength adds no periodic pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "PanelTestSupport.h"
#include "engine/glare/GlareGeometry.h"
#include "engine/glare/WavelengthToRgb.h"

namespace enginetest {
namespace {

using Lumivex::GlareSizes;
using Lumivex::RenderTexture;
using Complex = std::complex<double>;

// c = m = 256, so the filter is drawn texel for texel; the pixel sits where
// the filter's left and right borders (kX -+ 128) both lie inside the image.
constexpr uint32_t kW = 320, kH = 128;
constexpr uint32_t kX = 160, kY = 64;
constexpr uint32_t kM = 256;

double Luminance(double r, double g, double b) { return (0.2126 * r + 0.7152 * g) + 0.0722 * b; }

// A luminance image and bilinear samples of it, 0 outside, texel (x, y) at
// (x, y); (cx, cy) is the texel the glare is centred on.
struct Picture {
  uint32_t width = 0, height = 0;
  double cx = 0.0, cy = 0.0;
  std::vector<double> values;
  double At(int x, int y) const {
    if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return 0.0;
    return values[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
  }
  // At distance r along angle a (degrees) from the centre.
  double Ray(double r, int a) const {
    const double t = a * std::numbers::pi / 180.0;
    const double x = cx + r * std::cos(t), y = cy + r * std::sin(t);
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    return (1 - fy) * ((1 - fx) * At(ix, iy) + fx * At(ix + 1, iy)) +
           fy * ((1 - fx) * At(ix, iy + 1) + fx * At(ix + 1, iy + 1));
  }
};

struct PointGlare {
  Picture glare;  // linear luminance, before the output gamma
  std::vector<float> aperture;
};

class PointPanel : public TestPanel {
 public:
  using HdrPanel::CreateGlareFilter;
};

PointGlare RunPointGlare(PointPanel& panel, float from, float to) {
  {
    std::lock_guard guard(panel.detailsLock);
    panel.imageDetails.width = kW;
    panel.imageDetails.height = kH;
  }
  const GlareSizes sizes = Lumivex::ComputeGlareSizes(kW, kH);
  EXPECT_EQ(sizes.filterSide, kM);
  EXPECT_EQ(sizes.apertureSide, kM);
  ID3D11Device* device = panel.device.Get();
  std::vector<float> texels(size_t{kW} * kH * 4, 0.0f);
  std::fill_n(&texels[(size_t{kY} * kW + kX) * 4], 4, 1.0f);
  RenderTexture bright, convolved;
  const D3D11_SUBRESOURCE_DATA data{texels.data(), kW * 16, 0};
  EXPECT_EQ(bright.Create(device, kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_UNKNOWN, &data), S_OK);
  EXPECT_EQ(convolved.Create(device, kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT), S_OK);
  EXPECT_EQ(panel.glareTexture.Create(device, kM, kM, DXGI_FORMAT_R32G32B32A32_FLOAT), S_OK);
  EXPECT_EQ(panel.apertureTexture.Create(device, kM, kM, DXGI_FORMAT_R32_FLOAT), S_OK);
  Lumivex::UpdateProgress progress;
  const Lumivex::ProgressReporter reporter{[](const Lumivex::UpdateProgress&) {}};
  concurrency::critical_section::scoped_lock lock(panel.criticalSection);
  panel.glareParameters.wavelengthFrom = from;
  panel.glareParameters.wavelengthTo = to;
  panel.CreateGlareFilter(reporter, progress, sizes, panel.glareTexture, panel.apertureTexture);
  panel.ConvolveGlare(reporter, progress, sizes, panel.glareTexture, convolved, bright);
  auto& operations = panel.textureOperations;
  const std::vector<float> out = operations.ReadBackTexture(device, panel.context.Get(), convolved);
  PointGlare result;
  result.glare = {kW, kH, kX, kY, std::vector<double>(size_t{kW} * kH)};
  for (size_t i = 0; i < result.glare.values.size(); ++i) {
    // The stage stores the glare through the inverse 1.9 gamma.
    const float* t = &out[i * 4];
    result.glare.values[i] = Luminance(std::pow(t[0], 1.9), std::pow(t[1], 1.9), std::pow(t[2], 1.9));
  }
  result.aperture = operations.ReadBackTexture(device, panel.context.Get(), panel.apertureTexture);
  return result;
}

void Fft(std::vector<Complex>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const Complex step = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(length));
    for (size_t i = 0; i < n; i += length) {
      Complex w = 1.0;
      for (size_t j = 0; j < length / 2; ++j, w *= step) {
        const Complex u = a[i + j], v = a[i + j + length / 2] * w;
        a[i + j] = u + v;
        a[i + j + length / 2] = u - v;
      }
    }
  }
}

// The filter of one wavelength from the pupil model: the field is the
// aperture inside the pupil's disc (radius 0.9 of the half side) with a
// quarter wave of defocus at its rim; its spectrum's power, drawn at the scale
// 575 / wavelength, is the energy each filter texel receives, integrated over
// the texel's footprint in the spectrum (16 x 16 samples of the power,
// bilinear between the spectrum's texels, none beyond its Nyquist frequency).
// Then as the stage finishes it: luminance summed to 1000, channels clamped
// to 1, centred, smoothed by a Gaussian of deviation 2 cut at 6 texels. The
// luminance, m x m, centred at (m / 2, m / 2).
Picture ReferenceFilter(const std::vector<float>& aperture, double wavelength) {
  constexpr int m = kM;
  std::vector<Complex> field(size_t{m} * m);
  for (int y = 0; y < m; ++y) {
    for (int x = 0; x < m; ++x) {
      const double rho = std::hypot(x + 0.5 - m / 2.0, y + 0.5 - m / 2.0) / (m / 2.0) / 0.9;
      const double a = rho <= 1.0 ? aperture[static_cast<size_t>(y) * m + x] : 0.0;
      field[static_cast<size_t>(y) * m + x] = std::polar(a, std::numbers::pi / 2.0 * rho * rho);
    }
  }
  std::vector<Complex> line(m);
  for (int y = 0; y < m; ++y) {
    std::copy_n(&field[static_cast<size_t>(y) * m], m, line.begin());
    Fft(line);
    std::copy_n(line.begin(), m, &field[static_cast<size_t>(y) * m]);
  }
  for (int x = 0; x < m; ++x) {
    for (int y = 0; y < m; ++y) line[y] = field[static_cast<size_t>(y) * m + x];
    Fft(line);
    for (int y = 0; y < m; ++y) field[static_cast<size_t>(y) * m + x] = line[y];
  }
  auto power = [&](int kx, int ky) {
    if (kx < -m / 2 || ky < -m / 2 || kx >= m / 2 || ky >= m / 2) return 0.0;
    return std::norm(field[static_cast<size_t>((ky + m) % m) * m + static_cast<size_t>((kx + m) % m)]);
  };
  const double scale = 575.0 / wavelength;
  constexpr int kSamples = 16;
  std::vector<double> psf(size_t{m} * m);  // centred
  double sum = 0.0;
  for (int ky = -m / 2; ky < m / 2; ++ky) {
    for (int kx = -m / 2; kx < m / 2; ++kx) {
      double energy = 0.0;
      for (int j = 0; j < kSamples; ++j) {
        for (int i = 0; i < kSamples; ++i) {
          const double qx = (kx + (i + 0.5) / kSamples - 0.5) * scale;
          const double qy = (ky + (j + 0.5) / kSamples - 0.5) * scale;
          const int x0 = static_cast<int>(std::floor(qx)), y0 = static_cast<int>(std::floor(qy));
          const double fx = qx - x0, fy = qy - y0;
          energy += (1 - fy) * ((1 - fx) * power(x0, y0) + fx * power(x0 + 1, y0)) +
                    fy * ((1 - fx) * power(x0, y0 + 1) + fx * power(x0 + 1, y0 + 1));
        }
      }
      const double value = scale * scale * energy / (kSamples * kSamples);
      psf[static_cast<size_t>(ky + m / 2) * m + static_cast<size_t>(kx + m / 2)] = value;
      sum += value;
    }
  }
  const std::array<float, 3> rgb = Lumivex::WavelengthToRgb(static_cast<float>(wavelength));
  const double divisor = sum * Luminance(rgb[0], rgb[1], rgb[2]) / 1000.0;
  std::vector<double> channels[3];
  for (int c = 0; c < 3; ++c) {
    channels[c].resize(psf.size());
    for (size_t i = 0; i < psf.size(); ++i) channels[c][i] = std::min(1.0, psf[i] * rgb[c] / divisor);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<double> blurred(psf.size());
      for (int y = 0; y < m; ++y) {
        for (int x = 0; x < m; ++x) {
          double s = 0.0, w = 0.0;
          for (int k = -6; k <= 6; ++k) {
            const int px = pass == 0 ? x + k : x, py = pass == 0 ? y : y + k;
            if (px < 0 || py < 0 || px >= m || py >= m) continue;
            const double g = std::exp(-k * k / 8.0);
            s += g * channels[c][static_cast<size_t>(py) * m + px];
            w += g;
          }
          blurred[static_cast<size_t>(y) * m + x] = s / w;
        }
      }
      channels[c] = std::move(blurred);
    }
  }
  Picture filter{m, m, m / 2.0, m / 2.0, std::vector<double>(psf.size())};
  for (size_t i = 0; i < psf.size(); ++i) filter.values[i] = Luminance(channels[0][i], channels[1][i], channels[2][i]);
  return filter;
}

class GlarePointSpreadTest : public PanelTest {
 protected:
  std::unique_ptr<PointPanel> MakePointPanel() {
    auto panel = std::make_unique<PointPanel>();
    Await(panel->InitializeAsync());
    EXPECT_TRUE(panel->loadingComplete) << "initialisation failed";
    return panel;
  }
};

// Along the rows within a quarter side of the pixel, the step from the last
// texel the filter covers to the first it does not, against the largest step
// between neighbours 2 to 16 texels inside: a hard edge is a step many times
// its neighbours', a fade to 0 is none larger than them.
TEST_F(GlarePointSpreadTest, VeilFadesOutBeforeTheFilterBorder) {
  auto panel = MakePointPanel();
  const PointGlare point = RunPointGlare(*panel, 380.0f, 770.0f);
  const Picture& g = point.glare;
  const int half = static_cast<int>(kM / 2);
  double worst = 0.0;
  for (int dy = -half / 4; dy <= half / 4; ++dy) {
    const int y = static_cast<int>(kY) + dy;
    for (int side : {-1, 1}) {
      const int outside = static_cast<int>(kX) + side * half + (side > 0 ? 0 : -1);
      auto v = [&](int i) { return g.At(outside - side * i, y); };  // i texels inside the border
      const double step = std::abs(v(0) - v(1));
      double neighbours = 0.0;
      for (int i = 2; i < 16; ++i) neighbours = std::max(neighbours, std::abs(v(i) - v(i + 1)));
      EXPECT_LE(step, 2.0 * neighbours + 1e-12) << "row " << y << ", side " << side << ": inside " << v(1);
      worst = std::max(worst, step / std::max(neighbours, 1e-300));
    }
  }
  RecordProperty("border_step_over_neighbours", std::to_string(worst));
}

// Between 8 texels from the source (past the smoothed core) and the start of
// the fade at 380 nm (0.6 of the nearer of the filter's and the spectrum's
// reach, 127 / (575 / 380) texels), every 10 degrees.
constexpr int kInnerRadius = 8;
constexpr int kOuterRadius = 48;

// log(glare / reference) along one ray, less its mean: the same aperture gives
// the same speckle in both, so what is left is what the resampling adds.
std::vector<double> Residual(const Picture& glare, const Picture& reference, int angle) {
  std::vector<double> r;
  for (int i = kInnerRadius; i <= kOuterRadius; ++i)
    r.push_back(std::log(glare.Ray(i, angle) / reference.Ray(i, angle)));
  double mean = 0.0;
  for (double v : r) mean += v / static_cast<double>(r.size());
  for (double& v : r) v -= mean;
  return r;
}

// Power of the profile's spectrum in its strongest bin of 2 or more cycles
// per ray (Hann window), as the mean square of a sinusoid of that amplitude.
double PeakPower(const std::vector<double>& profile) {
  const size_t n = profile.size();
  double best = 0.0;
  for (size_t k = 2; k < n / 2; ++k) {
    Complex sum = 0.0;
    double weights = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
      sum += w * profile[i] * std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
      weights += w;
    }
    best = std::max(best, 2.0 * std::norm(sum / weights));
  }
  return best;
}

// At 380 nm a filter texel covers 1.5 spectrum texels per side, the most
// the range allows. The pass's four samples per texel estimate the reference's
// 256 to about 1 % along a ray; point samples at that step alias the speckle
// into a pattern of about 4 % rms with sinusoids of 4 % amplitude.
TEST_F(GlarePointSpreadTest, ResamplingAddsNoStripesAndKeepsTheLevelNearTheSource) {
  auto panel = MakePointPanel();
  const PointGlare point = RunPointGlare(*panel, 380.0f, 380.0f);
  const Picture reference = ReferenceFilter(point.aperture, 380.0);
  double worstPeak = 0.0, worstRms = 0.0;
  for (int a = 0; a < 360; a += 10) {
    SCOPED_TRACE(a);
    const std::vector<double> r = Residual(point.glare, reference, a);
    double rms = 0.0;
    for (double v : r) rms += v * v / static_cast<double>(r.size());
    rms = std::sqrt(rms);
    const double peak = PeakPower(r);
    // A sinusoid of 2.4 % amplitude has a mean square of 3e-4.
    EXPECT_LE(peak, 3e-4) << "a periodic pattern the reference does not have";
    EXPECT_LE(rms, 0.02);
    worstPeak = std::max(worstPeak, peak);
    worstRms = std::max(worstRms, rms);
    // The fade takes the outer part's share of the light, which the
    // normalisation gives to the rest: the glare near the source is brighter
    // than the unfaded reference by that share (13 % at 380 nm, where the
    // fade starts nearest), never darker.
    double level = 0.0;
    for (int i = kInnerRadius; i <= kOuterRadius; ++i) level += point.glare.Ray(i, a) / reference.Ray(i, a);
    level /= kOuterRadius - kInnerRadius + 1;
    EXPECT_GE(level, 1.0);
    EXPECT_LE(level, 1.2);
  }
  RecordProperty("stripe_peak_power", std::to_string(worstPeak));
  RecordProperty("residual_rms", std::to_string(worstRms));
}

// At 380 nm alone the spectrum ends (its Nyquist frequency, 128 spectrum
// texels) at 128 / (575 / 380) = 84.6 filter texels, well inside the filter's
// border at 128: the unfaded reference ends there in a step, smoothed only by
// the filter's blur. Over the rays that stay inside the image, the glare in
// the last texels before that radius, relative to the reference, against the
// same near the source: a fade that ends at the spectrum's end leaves under a
// tenth there (0.03 to 0.08 from the raised cosine, with the blur's spill);
// one that ends only before the filter's border leaves nine tenths, the step.
TEST_F(GlarePointSpreadTest, VeilFadesOutBeforeTheSpectrumEnds) {
  auto panel = MakePointPanel();
  const PointGlare point = RunPointGlare(*panel, 380.0f, 380.0f);
  const Picture reference = ReferenceFilter(point.aperture, 380.0);
  auto ratio = [&](double r0, double r1) {
    double glare = 0.0, unfaded = 0.0;
    for (int a = -40; a <= 220; ++a) {
      if (a > 40 && a < 140) continue;  // the rays that leave the image above and below
      for (double r = r0; r <= r1; r += 0.5) {
        glare += point.glare.Ray(r, a);
        unfaded += reference.Ray(r, a);
      }
    }
    return glare / unfaded;
  };
  const double nearSource = ratio(kInnerRadius, kOuterRadius);
  const double beforeTheEnd = ratio(78.0, 82.0);
  EXPECT_LE(beforeTheEnd, 0.25 * nearSource) << "near the source " << nearSource;
  RecordProperty("level_before_the_spectrum_end", std::to_string(beforeTheEnd / nearSource));
}

}  // namespace
}  // namespace enginetest
