// How the tone-mapping stages report: they write their field of the run's
// progress record and hand the record to the run's reporter.
#pragma once

#include <cmath>
#include <functional>

#include "engine/UpdateProgress.h"

namespace Lumivex {

using StageReporter = std::function<void(const UpdateProgress&)>;

// A percentage the page can show: NaN becomes 0, the rest is clamped to 0..100.
inline double PageProgress(double value) { return std::isnan(value) ? 0.0 : std::fmin(std::fmax(value, 0.0), 100.0); }

}  // namespace Lumivex
