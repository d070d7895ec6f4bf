// Writes the output textures of processing runs on every bundled photograph
// into a folder, one raw file per texture, so that two builds can be compared
// byte for byte (cmp). Per photograph: a first run with light sources, then a
// run with the wavelength range changed (the filters rebuilt) and one with the
// glare intensity changed. The runs' log is written beside them.
//
//   dump_run_outputs <folder>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "PanelBenchSupport.h"
#include "engine/HdrPanel.h"
#include "platform/async/QtDispatcher.h"
#include "platform/storage/ApplicationData.h"

namespace {

using namespace Lumivex;
using namespace benchsupport;

class DumpPanel : public HdrPanel {
 public:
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
        {"tonemapped", &toneMappedTexture}, {"local-tonemapped", &localToneMappedTexture},
        {"bright", &brightPixelsTexture},   {"glare-filter", &glareTexture},
        {"aperture", &apertureTexture},     {"convolved", &convolvedGlareTexture},
        {"output", &outputTexture},         {"ping", &pingPongTextures[0]},
        {"pong", &pingPongTextures[1]}};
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_run_outputs <folder>\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  Windows::Foundation::SetCurrentDispatcher(std::make_shared<Windows::Foundation::QtDispatcher>());
  const auto root = std::filesystem::temp_directory_path() / ("lumivex-dump-data-" + std::to_string(getpid()));
  Windows::Storage::ApplicationData::SetRootForTesting(root);
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int failures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LUMIVEX_SAMPLES_DIR)) {
    if (entry.path().extension() != ".hdr") continue;
    const std::string name = entry.path().stem().string();
    DumpPanel panel;
    Await(panel.InitializeAsync());
    panel.AttachWindow(1024.0f, 512.0f);
    auto parameters = LightSourceParameters();
    bool ok = Await(panel.LoadImageFileAsync(Windows::Storage::StorageFile(entry.path()))) &&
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
  return failures == 0 ? 0 : 1;
}
