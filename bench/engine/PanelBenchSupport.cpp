#include "PanelBenchSupport.h"

#include <unistd.h>

#include <cstdlib>

#include "bench/BenchChecks.h"
#include "colormaps/BuiltInColorMaps.h"

namespace benchsupport {

size_t LogMark(const Lumivex::HdrPanel& panel) { return panel.GetLog().size(); }

bool Succeeded(benchmark::State& state, const Lumivex::HdrPanel& panel, size_t mark, bool result, const char* what) {
  if (!result) {
    state.SkipWithError((std::string(what) + ": completed with false").c_str());
    return false;
  }
  return benchcheck::LogClean(state, panel.GetLog(), mark, what) && benchcheck::LayerCarriedOut(state);
}

std::filesystem::path ResizedSample(const std::string& folderPrefix, int width, int height) {
  const auto folder = std::filesystem::temp_directory_path() / (folderPrefix + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / ("studio-" + std::to_string(width) + ".hdr");
  if (!std::filesystem::exists(path)) {
    const std::string command = std::string(OIIOTOOL) + " " + LUMIVEX_SAMPLES_DIR + "/studio.hdr --resize " +
                                std::to_string(width) + "x" + std::to_string(height) + " -o " + path.string();
    if (std::system(command.c_str()) != 0) return {};
  }
  return path;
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

}  // namespace benchsupport
