// The entries of the readers' fuzz targets and of the test that replays the
// inputs they found: each reads bytes as the decoder process reads a file,
// from a heap buffer of exactly their size, so that the sanitizers see any
// read past the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace imaging_fuzz {

enum class Target { Bmp, Tga, Dds, HeaderChecks, Radiance };

constexpr Target kTargets[] = {Target::Bmp, Target::Tga, Target::Dds, Target::HeaderChecks, Target::Radiance};

// "bmp", "tga", "dds", "header_checks", "radiance": the target's program is
// fuzz_NAME, its kept inputs lie in a folder of that name.
std::string_view TargetName(Target target);
std::optional<Target> TargetFromName(std::string_view name);

// Quiets the readers' messages and bounds the images they allocate; once,
// before the first Run.
void PrepareReaders();

// Runs `target` on `bytes`: empty when the bytes opened or were refused
// within bounds, else what went wrong.
std::string Run(Target target, std::span<const uint8_t> bytes);

}  // namespace imaging_fuzz
