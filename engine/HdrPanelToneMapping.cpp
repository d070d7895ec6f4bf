// The panel's tone-mapping stages: the local (Mantiuk06) and global (Mai11)
// tone mappers and the colour-map stage, run with the panel's device, lock and
// parameters. The stages themselves take the panel lock.
#include "engine/HdrPanel.h"
#include "engine/tonemapping/ColorMapStage.h"
#include "engine/tonemapping/Mai11Stage.h"
#include "platform/storage/ApplicationData.h"

namespace Lumivex {

void HdrPanel::ToneMapMantiuk06(const ProgressReporter& reporter, UpdateProgress& progress, RenderTexture& target,
                                const IRenderTexture& source) {
  // The stage takes the lock itself and the lock is not re-entrant, so the
  // values it needs are read under it first.
  Mantiuk06Settings settings{};
  {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    settings = {mantiuk06Parameters.changed, mantiuk06Parameters.contrastFactor, imageDetails.width,
                imageDetails.height, imageDetails.maxLuminance};
  }
  Lumivex::ToneMapMantiuk06(
      device.Get(), context.Get(), textureOperations, mantiuk06Shaders, criticalSection,
      [&](const UpdateProgress& p) { reporter.Report(p); }, progress, settings, target, source,
      [this](const IRenderTexture& solution) { ShowTexture(solution, outputParameters.showIntermediateResults); });
}

void HdrPanel::ToneMapMai11(const ProgressReporter& reporter, UpdateProgress& progress, RenderTexture& target,
                            const IRenderTexture& source) {
  const std::filesystem::path localFolder = Windows::Storage::ApplicationData::Current().LocalFolder().Path();
  uint32_t width = 0, height = 0;
  {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    width = imageDetails.width;
    height = imageDetails.height;
  }
  Lumivex::ToneMapMai11(
      device.Get(), context.Get(), textureOperations, criticalSection,
      [&](const UpdateProgress& p) { reporter.Report(p); }, progress, target, source, width, height, localFolder,
      *toneCurveNotice);
}

void HdrPanel::ApplyColorMap(RenderTexture& target, const IRenderTexture& source) {
  std::shared_ptr<const ColorMap> map;
  bool reversed = false;
  {
    concurrency::critical_section::scoped_lock lock(criticalSection);
    map = outputParameters.selectedColorMap;
    reversed = outputParameters.colorMapReversed;
  }
  Lumivex::ApplyColorMap(device.Get(), context.Get(), textureOperations, criticalSection, std::move(map), reversed,
                         target, source);
}

}  // namespace Lumivex
