// The panel's tone-mapping stages: the local (Mantiuk06) and global (Mai11)
// tone mappers and the colour-map stage, run with the panel's device, lock and
// parameters. The stages themselves take the panel lock and read the panel's
// values inside it.
#include "engine/HdrPanel.h"
#include "engine/tonemapping/ColorMapStage.h"
#include "engine/tonemapping/Mai11Stage.h"
#include "platform/storage/ApplicationData.h"

namespace Lumivex {

void HdrPanel::ToneMapMantiuk06(const ProgressReporter& reporter, UpdateProgress& progress, RenderTexture& target,
                                const IRenderTexture& source) {
  // Each stage reads what it needs inside its own locked block: read before
  // it, an open or another run could land in between.
  Lumivex::ToneMapMantiuk06(
      device.Get(), context.Get(), textureOperations, mantiuk06Shaders, criticalSection,
      // The solver reports each iteration: a close ends the stage there, as
      // it may take long on a slow device.
      [&](const UpdateProgress& p) {
        StopIfClosed();
        reporter.Report(p);
      },
      progress,
      [this] {
        CopyPendingParameters();
        return Mantiuk06Settings{mantiuk06Parameters.changed, mantiuk06Parameters.contrastFactor, imageDetails.width,
                                 imageDetails.height, imageDetails.maxLuminance};
      },
      target, source,
      [this](const IRenderTexture& solution) { ShowTexture(solution, outputParameters.showIntermediateResults); });
}

void HdrPanel::ToneMapMai11(const ProgressReporter& reporter, UpdateProgress& progress, RenderTexture& target,
                            const IRenderTexture& source) {
  const std::filesystem::path localFolder = Windows::Storage::ApplicationData::Current().LocalFolder().Path();
  Lumivex::ToneMapMai11(
      device.Get(), context.Get(), textureOperations, criticalSection,
      [&](const UpdateProgress& p) { reporter.Report(p); }, progress, target, source,
      [this] {
        return Mai11Size{imageDetails.width, imageDetails.height};
      },
      localFolder, *toneCurveNotice);
}

void HdrPanel::ApplyColorMap(RenderTexture& target, const IRenderTexture& source) {
  Lumivex::ApplyColorMap(
      device.Get(), context.Get(), textureOperations, criticalSection,
      [this] {
        CopyPendingParameters();
        return ColorMapChoice{outputParameters.selectedColorMap, outputParameters.colorMapReversed};
      },
      target, source);
}

}  // namespace Lumivex
