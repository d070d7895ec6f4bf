// The glare of one bright pixel on black, for looking at the filter's shape:
// writes the convolved glare (four floats per pixel, raw), two 8-bit pictures
// of its luminance (PGM: one on a logarithmic scale over six decades, one as
// the page shows it at glare intensity 2.5), its radial profile every 10
// degrees, and two figures: the step at the filter's border against the
// steps just inside it, and the strongest narrow peak of the profile's
// spectrum against the profile's mean.
//
//   glare_point_spread <folder> <name> <width> <height> <from nm> <to nm>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "PanelBenchSupport.h"
#include "engine/HdrPanel.h"
#include "engine/glare/GlareGeometry.h"
#include "platform/async/QtDispatcher.h"
#include "platform/storage/ApplicationData.h"

namespace {

using namespace Lumivex;
using namespace benchsupport;

class PointPanel : public HdrPanel {
 public:
  // The glare of a white pixel at (x, y) of a black w x h image, read back.
  std::vector<float> PointGlare(uint32_t w, uint32_t h, uint32_t x, uint32_t y, float from, float to) {
    {
      std::lock_guard guard(detailsLock);
      imageDetails.width = w;
      imageDetails.height = h;
    }
    concurrency::critical_section::scoped_lock lock(criticalSection);
    glareParameters.wavelengthFrom = from;
    glareParameters.wavelengthTo = to;
    std::vector<float> texels(size_t{w} * h * 4, 0.0f);
    std::fill_n(&texels[(size_t{y} * w + x) * 4], 4, 1.0f);
    RenderTexture bright, convolved;
    const D3D11_SUBRESOURCE_DATA data{texels.data(), w * 16, 0};
    ThrowIfFailed(bright.Create(device.Get(), w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_UNKNOWN, &data));
    ThrowIfFailed(convolved.Create(device.Get(), w, h, DXGI_FORMAT_R32G32B32A32_FLOAT));
    const GlareSizes sizes = ComputeGlareSizes(w, h);
    ThrowIfFailed(
        glareTexture.Create(device.Get(), sizes.filterSide, sizes.filterSide, DXGI_FORMAT_R32G32B32A32_FLOAT));
    ThrowIfFailed(apertureTexture.Create(device.Get(), sizes.apertureSide, sizes.apertureSide, DXGI_FORMAT_R32_FLOAT));
    UpdateProgress progress;
    const ProgressReporter reporter{[](const UpdateProgress&) {}};
    CreateGlareFilter(reporter, progress, sizes, glareTexture, apertureTexture);
    ConvolveGlare(reporter, progress, sizes, glareTexture, convolved, bright);
    return textureOperations.ReadBackTexture(device.Get(), context.Get(), convolved);
  }
};

double Luminance(const float* t) { return (0.2126 * t[0] + 0.7152 * t[1]) + 0.0722 * t[2]; }

void WritePgm(const std::filesystem::path& path, uint32_t w, uint32_t h, const std::vector<double>& grey) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << w << " " << h << "\n255\n";
  for (double v : grey) out.put(static_cast<char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: glare_point_spread <folder> <name> <width> <height> <from nm> <to nm>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string name = argv[2];
  const auto w = static_cast<uint32_t>(std::atoi(argv[3]));
  const auto h = static_cast<uint32_t>(std::atoi(argv[4]));
  const float from = std::strtof(argv[5], nullptr);
  const float to = std::strtof(argv[6], nullptr);
  // A quarter from the left: the filter's right border lies inside a wide image.
  const uint32_t x0 = w / 4, y0 = h / 2;
  const uint32_t c = ComputeGlareSizes(w, h).filterSide;

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  Windows::Foundation::SetCurrentDispatcher(std::make_shared<Windows::Foundation::QtDispatcher>());
  const auto root = std::filesystem::temp_directory_path() / ("lumivex-point-data-" + std::to_string(getpid()));
  Windows::Storage::ApplicationData::SetRootForTesting(root);
  std::filesystem::create_directories(folder);
  std::vector<float> glare;
  {
    PointPanel panel;
    Await(panel.InitializeAsync());
    glare = panel.PointGlare(w, h, x0, y0, from, to);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);

  std::ofstream(folder / (name + ".raw"), std::ios::binary)
      .write(reinterpret_cast<const char*>(glare.data()), static_cast<std::streamsize>(glare.size() * 4));
  std::vector<double> lum(size_t{w} * h);
  for (size_t i = 0; i < lum.size(); ++i) lum[i] = Luminance(&glare[i * 4]);
  lum[size_t{y0} * w + x0] = 1.0;  // the pixel itself, which the glare leaves out
  std::vector<double> logView(lum.size()), pageView(lum.size());
  for (size_t i = 0; i < lum.size(); ++i) {
    logView[i] = lum[i] > 0.0 ? (std::log10(lum[i]) + 6.0) / 6.0 : 0.0;
    pageView[i] = 2.5 * lum[i];
  }
  WritePgm(folder / (name + "-log.pgm"), w, h, logView);
  WritePgm(folder / (name + "-page.pgm"), w, h, pageView);

  // Radial profile: bilinear samples of the luminance every texel along rays.
  auto sample = [&](double x, double y) {
    const double fx = x - 0.5, fy = y - 0.5;
    const auto ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    const double ax = fx - ix, ay = fy - iy;
    auto at = [&](int px, int py) {
      if (px < 0 || py < 0 || px >= static_cast<int>(w) || py >= static_cast<int>(h)) return 0.0;
      return lum[static_cast<size_t>(py) * w + static_cast<size_t>(px)];
    };
    return (1 - ay) * ((1 - ax) * at(ix, iy) + ax * at(ix + 1, iy)) +
           ay * ((1 - ax) * at(ix, iy + 1) + ax * at(ix + 1, iy + 1));
  };
  const int reach = static_cast<int>(std::min(w - x0, h - y0)) - 1;
  std::ofstream profile(folder / (name + "-profile.txt"));
  profile << "# luminance of the glare of one pixel at (" << x0 << ", " << y0 << ") of " << w << " x " << h
          << ", filter side " << c << ", " << from << " to " << to << " nm; rows: radius, columns: angle\nr";
  for (int a = 0; a < 360; a += 10) profile << " " << a;
  profile << "\n";
  for (int r = 1; r <= reach; ++r) {
    profile << r;
    for (int a = 0; a < 360; a += 10) {
      const double t = a * std::numbers::pi / 180.0;
      profile << " " << sample(x0 + 0.5 + r * std::cos(t), y0 + 0.5 + r * std::sin(t));
    }
    profile << "\n";
  }

  // The border of the filter along the row and column through the pixel: the
  // step across it against the largest step between neighbours 2 to 16
  // texels inside it, over the rows (columns) within a quarter side.
  double edgeStep = 0.0, insideStep = 0.0;
  const int half = static_cast<int>(c / 2);
  for (int d = -half / 2; d <= half / 2; ++d) {
    for (int side : {-1, 1}) {
      const int xe = static_cast<int>(x0) + side * half;  // first texel outside
      const int y = static_cast<int>(y0) + d;
      if (xe - side < 0 || xe < 0 || xe >= static_cast<int>(w) || y < 0 || y >= static_cast<int>(h)) continue;
      auto v = [&](int x) { return lum[static_cast<size_t>(y) * w + static_cast<size_t>(x)]; };
      edgeStep = std::max(edgeStep, std::abs(v(xe) - v(xe - side)));
      for (int k = 1; k < 16; ++k)
        insideStep = std::max(insideStep, std::abs(v(xe - side * k) - v(xe - side * (k + 1))));
    }
  }

  // Stripes: the spectrum of the profile along each ray between a tenth and
  // nine tenths of the reach; the largest bin above 4 cycles per ray against
  // the mean of its neighbouring bins.
  double worstPeak = 0.0;
  int worstAngle = 0;
  for (int a = 0; a < 360; a += 10) {
    const double t = a * std::numbers::pi / 180.0;
    std::vector<double> p;
    for (int r = reach / 10; r <= reach * 9 / 10; ++r)
      p.push_back(sample(x0 + 0.5 + r * std::cos(t), y0 + 0.5 + r * std::sin(t)));
    const size_t n = p.size();
    double mean = 0.0;
    for (double v : p) mean += v / n;
    std::vector<double> power(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
      std::complex<double> s = 0.0;
      for (size_t i = 0; i < n; ++i) s += (p[i] - mean) * std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
      power[k] = std::norm(s);
    }
    for (size_t k = 4; k + 4 < n / 2; ++k) {
      double around = 0.0;
      for (size_t j = k - 3; j <= k + 3; ++j) around += j == k ? 0.0 : power[j] / 6.0;
      const double peak = power[k] / (around + 1e-300);
      if (peak > worstPeak && power[k] > 1e-6 * n * n * mean * mean) {
        worstPeak = peak;
        worstAngle = a;
      }
    }
  }
  std::printf(
      "%s: step at the filter's border %.3g, largest step inside %.3g, ratio %.3g; "
      "strongest narrow peak of a profile's spectrum %.3g x its neighbours (ray %d deg)\n",
      name.c_str(), edgeStep, insideStep, edgeStep / std::max(insideStep, 1e-300), worstPeak, worstAngle);
  return 0;
}
