// DeviceCore: the batches that creation uploads are recorded into and waited for.
#include <memory>
#include <mutex>

#include "platform/d3d11/vulkan/AbandonedWork.h"
#include "platform/d3d11/vulkan/CommandBatches.h"
#include "platform/d3d11/vulkan/GraphicsPipelines.h"
#include "platform/d3d11/vulkan/HazardTracker.h"
#include "platform/d3d11/vulkan/VulkanCore.h"

namespace d3d11vk {
namespace {

constexpr VkDeviceSize kKeptStaging = VkDeviceSize(64) << 20;  // one 2048 x 2048 float texture

}  // namespace

HRESULT DeviceCore::BeginUpload(VkDeviceSize stagingSize, CommandBatch** out, HostSpan* staging) {
  // Behind the work a removed device leaves on its queue, an upload would wait for all of it.
  if (removed) return DXGI_ERROR_DEVICE_REMOVED;
  std::unique_ptr<CommandBatch> batch;
  {
    std::lock_guard lock(uploadMutex_);
    if (!freeUploads_.empty()) {
      batch = std::move(freeUploads_.back());
      freeUploads_.pop_back();
    }
  }
  if (!batch) {
    batch = std::make_unique<CommandBatch>(*this, kKeptStaging);
    HRESULT hr = Result(batch->Create(VK_COMMAND_POOL_CREATE_TRANSIENT_BIT), "vkCreateCommandPool");
    if (FAILED(hr)) return hr;
  }
  VkResult r = stagingSize ? batch->ring.Allocate(stagingSize, 16, staging) : VK_SUCCESS;
  if (r == VK_SUCCESS) r = batch->Begin(0);
  if (r != VK_SUCCESS) {
    batch->Reclaim();
    std::lock_guard lock(uploadMutex_);
    freeUploads_.push_back(std::move(batch));
    return Result(r, "vkBeginCommandBuffer");
  }
  *out = batch.release();
  return S_OK;
}

VkCommandBuffer DeviceCore::UploadCommands(CommandBatch* batch) { return batch->cmd; }

HRESULT DeviceCore::EndUpload(CommandBatch* raw, ID3D11DeviceChild* target) {
  std::unique_ptr<CommandBatch> batch(raw);
  FullBarrier(batch->cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
              VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  VkResult r = batch->Submit();
  if (r == VK_SUCCESS) r = batch->WaitUnlessRemoved();
  if (r == VK_TIMEOUT) {
    // Abandoned while the upload runs: its caller lets go of the target at
    // once, so the batch keeps it, and its own memory, until the GPU is done.
    batch->Keep(target);
    AbandonedBatches work{shared_from_this(), nullptr, {}};
    work.batches.push_back(std::move(batch));
    HandOverAbandoned(std::move(work));
    return DXGI_ERROR_DEVICE_REMOVED;
  }
  batch->Reclaim();
  std::lock_guard lock(uploadMutex_);
  freeUploads_.push_back(std::move(batch));
  return Result(r, "vkQueueSubmit");
}

}  // namespace d3d11vk
