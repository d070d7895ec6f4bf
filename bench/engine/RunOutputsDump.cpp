// Writes the output textures of processing runs on every bundled photograph
// into a folder, one raw file per texture, so that two builds can be compared
// byte for byte (cmp). Per photograph: a first run with light sources, then a
// run with the wavelength range changed (the filters rebuilt) and one with the
// glare intensity changed. The runs' log is written beside them. The light
// sources are clustered from a fixed seed, so that two builds find the same
// (LUMIVEX_DUMP_SEED: another seed, or "fresh" for the app's fresh draws).
// Given a size, the photographs are first resized to it by oiiotool; given
// photographs, those instead of the bundled ones.
//
//   dump_run_outputs <folder> [<width> <height> [<photograph>...]]
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "PanelBenchSupport.h"
#include "engine/HdrPanel.h"
#include "platform/async/QtDispatcher.h"
#include "platform/storage/ApplicationData.h"

namespace {

using namespace Lumivex;
using namespace benchsupport;

class DumpPanel : public HdrPanel {
 public:
  explicit DumpPanel(std::optional<uint64_t> seed) { clusteringSeed = seed; }
  // A window of the image's size: the run presents what it shows.
  void AttachWindow(float width, float height) {
    SizeChanged.Raise(*this, ui::SizeChangedEventArgs{{width, height}});
    while (!AttachedSwapChain()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // A run reports success even when a stage threw; the log tells.
  bool Failed() const { return GetLog().find(L"An exception occurred") != std::wstring::npos; }

  // Every texture a run leaves for display, saving and the controls.
  bool Dump(const std::filesystem::path& prefix) {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    std::vector<std::pair<std::string, const RenderTexture*>> textures = {
        {"tonemapped", &toneMappedTexture},    {"local-tonemapped", &localToneMappedTexture},
        {"blob-mask", &blobMaskTexture},       {"bright", &brightPixelsTexture},
        {"glare-filter", &glareTexture},       {"aperture", &apertureTexture},
        {"convolved", &convolvedGlareTexture}, {"output", &outputTexture},
        {"ping", &pingPongTextures[0]},        {"pong", &pingPongTextures[1]}};
    for (size_t i = 0; i < lightSourceGlareTextures.size(); ++i)
      textures.emplace_back("source-glare-" + std::to_string(i), &lightSourceGlareTextures[i]);
    for (const auto& [name, texture] : textures) {
      if (!texture->GetTexture()) continue;
      DirectX::ScratchImage image;
      if (FAILED(DirectX::CaptureTexture(device.Get(), context.Get(), texture->GetTexture(), image))) return false;
      std::ofstream out(prefix.string() + "-" + name + ".raw", std::ios::binary);
      out.write(reinterpret_cast<const char*>(image.GetPixels()), static_cast<std::streamsize>(image.GetPixelsSize()));
      if (!out) return false;
    }
    std::printf("%s: %zu textures, %zu light sources\n", prefix.filename().c_str(), textures.size(),
                lightSourceGlareTextures.size());
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc < 4) {
    std::fprintf(stderr, "usage: dump_run_outputs <folder> [<width> <height> [<photograph>...]]\n");
    return 2;
  }
  const bool resize = argc >= 4;
  const int width = resize ? std::atoi(argv[2]) : 1024;
  const int height = resize ? std::atoi(argv[3]) : 512;
  std::vector<std::filesystem::path> photographs(argv + std::min(argc, 4), argv + argc);
  if (photographs.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(LUMIVEX_SAMPLES_DIR)) {
      if (entry.path().extension() == ".hdr") photographs.push_back(entry.path());
    }
  }
  std::sort(photographs.begin(), photographs.end());
  const char* seedText = std::getenv("LUMIVEX_DUMP_SEED");
  std::optional<uint64_t> seed = 1;
  if (seedText && std::string(seedText) == "fresh")
    seed.reset();
  else if (seedText)
    seed = std::strtoull(seedText, nullptr, 10);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  Windows::Foundation::SetCurrentDispatcher(std::make_shared<Windows::Foundation::QtDispatcher>());
  const auto root = std::filesystem::temp_directory_path() / ("lumivex-dump-data-" + std::to_string(getpid()));
  Windows::Storage::ApplicationData::SetRootForTesting(root);
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int failures = 0;
  for (const auto& photograph : photographs) {
    const std::string name = photograph.stem().string();
    const auto path = resize ? ResizedSample("lumivex-dump-", width, height, photograph) : photograph;
    if (path.empty()) {
      std::fprintf(stderr, "%s: oiiotool could not resize it\n", name.c_str());
      ++failures;
      continue;
    }
    DumpPanel panel(seed);
    Await(panel.InitializeAsync());
    panel.AttachWindow(static_cast<float>(width), static_cast<float>(height));
    auto parameters = LightSourceParameters();
    bool ok = Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(path))) &&
              Await(panel.ProcessAsync(parameters)) && panel.Dump(folder / (name + "-first"));
    parameters->Glare()->WavelengthFrom(400.0f);
    ok = ok && Await(panel.ProcessAsync(parameters)) && panel.Dump(folder / (name + "-wavelength"));
    parameters->Output()->GlareIntensity(2.0f);
    ok = ok && Await(panel.ProcessAsync(parameters)) && panel.Dump(folder / (name + "-intensity"));
    // The runs' log beside the textures (its durations differ from build to build).
    const std::wstring log = panel.GetLog();
    std::ofstream(folder / (name + ".log")) << std::string(log.begin(), log.end());
    if (!ok || panel.Failed()) {
      std::fprintf(stderr, "%s: a run or a read-back failed\n", name.c_str());
      ++failures;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("lumivex-dump-" + std::to_string(getpid())),
                              ignored);
  return failures == 0 ? 0 : 1;
}
