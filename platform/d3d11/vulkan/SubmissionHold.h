// The layer's side of d3d11test::HoldSubmissions: submissions held back as if
// the GPU had not got to them yet, and the waits that would hang on them.
#pragma once

#include <vulkan/vulkan.h>

namespace d3d11vk {

class DeviceCore;

// True when the submission is held back, to be made on release.
bool HoldSubmission(DeviceCore& core, const VkSubmitInfo& info, VkFence fence);
// Before any wait for the GPU. On the thread that holds submissions the wait
// is counted and releases them (it would never end otherwise); on another
// thread it lasts until they are released, or, for a wait that gives up on
// removal (`core` given), until `core` is removed.
void BeforeGpuWait(const DeviceCore* core = nullptr);

}  // namespace d3d11vk
