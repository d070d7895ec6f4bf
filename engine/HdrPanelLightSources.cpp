// The panel's light-source stages: blob detection with the bright pixels on
// the GPU, and the extraction of the light sources from their read-back.
#include <filesystem>

#include "engine/HdrPanel.h"
#include "engine/lights/LightSourceExtraction.h"
#include "platform/storage/ApplicationData.h"

namespace Lumivex {

void HdrPanel::LoadBlobShaders() { Lumivex::LoadBlobShaders(device.Get(), blobShaders); }

void HdrPanel::DetectBlobs(const ProgressReporter& reporter, UpdateProgress& progress, RenderTexture& blobMask,
                           RenderTexture& brightPixels, const IRenderTexture& input, const IRenderTexture& toneMapped) {
  // The settings are read once the stage holds the lock, so an open cannot
  // change the image between the reading and the work.
  Lumivex::DetectBlobs(
      device.Get(), context.Get(), textureOperations, blobShaders, criticalSection,
      // Reported after each level: a close ends the detection there.
      [&](const UpdateProgress& p) {
        StopIfClosed();
        reporter.Report(p);
      },
      progress,
      [this] {
        CopyPendingParameters();
        return BlobSettings{
            blobParameters.changed,       blobParameters.blobThresholdChanged, mantiuk06Parameters.changed,
            blobParameters.blobThreshold, blobParameters.lightThreshold,       imageDetails.width,
            imageDetails.height,          imageDetails.minLuminance,           imageDetails.maxLuminance};
      },
      blobMask, brightPixels, input, toneMapped,
      [this](const IRenderTexture& t) { ShowTexture(t, outputParameters.showIntermediateResults); });
}

void HdrPanel::ExtractLightSources(std::span<const float> image, std::vector<std::vector<float>>& maskImages) {
  std::filesystem::path folder;
  std::string failure;
  try {
    folder = Windows::Storage::ApplicationData::Current().LocalFolder().Path();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const std::string writeFailure =
      Lumivex::ExtractLightSources(image, imageDetails.width, imageDetails.height, folder,
                                   KMeansClustering(clusteringSeed ? *clusteringSeed : NondeterministicSeed()),
                                   {lightSourcePositions, lightSourceLuminances, maskImages, lightSourceGlareEnabled});
  if (failure.empty()) failure = writeFailure;
  if (!failure.empty()) {
    WriteLog(CurrentTicks(),
             L"The light-source files were not written: " + std::wstring(failure.begin(), failure.end()));
  }
}

}  // namespace Lumivex
