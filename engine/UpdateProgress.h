// The progress record of every asynchronous operation of the panel.
#pragma once

#include <string>

namespace Lumivex {

// Five stage percentages (0 to 100) and a status resource key. A body makes
// one record, hands it to the stages it calls, and reports copies of it.
struct UpdateProgress {
  double LoadingProgress = 0.0;
  double TonemappingProgress = 0.0;
  double BlobdetectionProgress = 0.0;
  double GlaringProgress = 0.0;
  double DisplayingProgress = 0.0;
  std::wstring Status = L"StatusIdleString";

  bool operator==(const UpdateProgress&) const = default;
};

}  // namespace Lumivex
