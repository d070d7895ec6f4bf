/*
 * Holds the helpers the panel benchmark programs share: peak memory, judging an operation by its
 * result and by the panel's log after a mark, oiiotool-resized samples in a per-process temp
 * folder, a texture-memory estimate, a common main, and two parameter sets. RunPanelBenchmarks
 * prepares Qt, the dispatcher and an application-data root before any benchmark runs. At the end
 * it removes that root and the folder ResizedSample fills, found from the same prefix plus process
 * id.
 */
#include "PanelBenchSupport.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>

#include "bench/BenchChecks.h"
#include "colormaps/BuiltInColorMaps.h"
#include "platform/async/QtDispatcher.h"
#include "platform/storage/ApplicationData.h"

namespace benchsupport {

double PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, so multiplying by 1024 gives bytes.
  return double(usage.ru_maxrss) * 1024.0;
}

// The log's current length, which callers later pass to Succeeded as `mark`.
size_t LogMark(const Lumivex::HdrPanel& panel) { return panel.GetLog().size(); }

bool Succeeded(benchmark::State& state, const Lumivex::HdrPanel& panel, size_t mark, bool result, const char* what) {
  if (!result) {
    state.SkipWithError((std::string(what) + ": completed with false").c_str());
    return false;
  }
  // Short-circuits, so the layer is only checked once the log has passed.
  return benchcheck::LogClean(state, panel.GetLog(), mark, what) && benchcheck::LayerCarriedOut(state);
}

std::filesystem::path ResizedSample(const std::string& folderPrefix, int width, int height,
                                    const std::filesystem::path& source) {
  const auto input = source.empty() ? std::filesystem::path(LUMIVEX_SAMPLES_DIR) / "studio.hdr" : source;
  // The process id in the name keeps concurrent runs apart; RunPanelBenchmarks builds the same
  // name to remove it.
  const auto folder = std::filesystem::temp_directory_path() / (folderPrefix + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / (input.stem().string() + "-" + std::to_string(width) + ".hdr");
  // A file of this stem and width is reused without running oiiotool again.
  if (!std::filesystem::exists(path)) {
    const std::string command = std::string(OIIOTOOL) + " " + input.string() + " --resize " + std::to_string(width) +
                                "x" + std::to_string(height) + " -o " + path.string();
    // Any non-zero exit status of the command gives an empty path.
    if (std::system(command.c_str()) != 0) return {};
  }
  return path;
}

double KeptTextureBytes(double w, double h) {
  // c is twice the shorter side and d the smallest power of two not below c. For 1024 x 512: c = d
  // = 1024, 405 bytes per pixel, total about 254 MB.
  const double c = 2 * std::min(w, h);
  double d = 1;
  while (d < c) d *= 2;
  const double depth = 4;
  const double imageSize = 20 * (16 + depth) + (1 + depth);  // 20 float images and the mask
  return w * h * imageSize + d * d * (4 + depth) + c * c * (16 + depth) + w * h * 16 /* source */ +
         w * h * 8 /* luminance work textures */;
}

int RunPanelBenchmarks(int argc, char** argv, const std::string& folderPrefix) {
  // The last argument 0 keeps a platform already set in the environment; it must be set before
  // QApplication is built.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  Windows::Foundation::SetCurrentDispatcher(std::make_shared<Windows::Foundation::QtDispatcher>());
  const auto root = std::filesystem::temp_directory_path() / ("lumivex-bench-data-" + std::to_string(getpid()));
  Windows::Storage::ApplicationData::SetRootForTesting(root);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The error_code overloads keep a failed removal from throwing at exit.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / (folderPrefix + std::to_string(getpid())),
                              ignored);
  return 0;
}

std::shared_ptr<Lumivex::ParametersView> DefaultParameters() {
  using namespace Lumivex;
  auto output = std::make_shared<ParameterView_Output>();
  output->DisplayOutput(DisplayOutputId::Output);
  output->ShowIntermediateResults(true);
  output->GlareIntensity(1.0f);
  output->SelectedColorMap(CreateColorMap(4));  // "magma", the first of the page's list
  auto glare = std::make_shared<ParameterView_Glare>();
  glare->WavelengthFrom(380.0f);
  glare->WavelengthTo(770.0f);
  auto blob = std::make_shared<ParameterView_Blob>();
  blob->BlobThreshold(0.12f);
  blob->LightThreshold(0.6f);
  auto mantiuk06 = std::make_shared<ParameterView_Mantiuk06>();
  mantiuk06->ContrastFactor(0.4f);

  auto p = std::make_shared<ParametersView>();
  p->Output(output);
  p->Glare(glare);
  p->Blob(blob);
  p->Mantiuk06(mantiuk06);
  return p;
}

std::shared_ptr<Lumivex::ParametersView> LightSourceParameters() {
  using namespace Lumivex;
  // Starts from the defaults; only the blob thresholds actually change (0.12 and 0.6 become 0.1
  // and 0.9).
  auto p = DefaultParameters();
  p->Output()->DisplayOutput(DisplayOutputId::Output);
  p->Output()->GlareIntensity(1.0f);
  p->Glare()->WavelengthFrom(380.0f);
  p->Glare()->WavelengthTo(770.0f);
  p->Blob()->BlobThreshold(0.1f);
  p->Blob()->LightThreshold(0.9f);
  p->Mantiuk06()->ContrastFactor(0.4f);
  return p;
}

}  // namespace benchsupport
