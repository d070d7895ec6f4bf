// A libFuzzer target over one reader: LUMIVEX_FUZZ_TARGET names it. Whatever
// the entry finds wrong ends the run, which keeps the input.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "FuzzEntries.h"

namespace {

const imaging_fuzz::Target kTarget = *imaging_fuzz::TargetFromName(LUMIVEX_FUZZ_TARGET);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  imaging_fuzz::PrepareReaders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string wrong = imaging_fuzz::Run(kTarget, std::span<const uint8_t>(data, size));
  if (!wrong.empty()) {
    std::fprintf(stderr, "%s: %s\n", LUMIVEX_FUZZ_TARGET, wrong.c_str());
    std::abort();
  }
  return 0;
}
