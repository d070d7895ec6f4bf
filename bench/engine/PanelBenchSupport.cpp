#include "PanelBenchSupport.h"

#include <unistd.h>

#include <cstdlib>

namespace benchsupport {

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
  auto p = std::make_shared<ParametersView>();
  p->Output(std::make_shared<ParameterView_Output>());
  p->Glare(std::make_shared<ParameterView_Glare>());
  p->Blob(std::make_shared<ParameterView_Blob>());
  p->Mantiuk06(std::make_shared<ParameterView_Mantiuk06>());
  return p;
}

}  // namespace benchsupport
