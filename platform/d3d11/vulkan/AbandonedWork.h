// Work still on the GPU when the context of a removed device goes. Nobody
// will read its results, so its owner does not wait for it: a thread of the
// layer waits for each batch, then lets go of what the batches kept alive,
// the pipelines and the device, in that order.
#pragma once

#include <deque>
#include <memory>

namespace d3d11vk {

class CommandBatch;
class DeviceCore;
class GraphicsPipelines;

struct AbandonedBatches {
  std::shared_ptr<DeviceCore> core;
  std::unique_ptr<GraphicsPipelines> pipelines;  // the batches may still run them
  std::deque<std::unique_ptr<CommandBatch>> batches;
};

// Takes the work over; safe from any thread.
void HandOverAbandoned(AbandonedBatches work);
// Whether work handed over is still running or waiting to be let go of.
bool AbandonedWorkPending();
// Waits until no work handed over is left.
void WaitForAbandonedWork();

}  // namespace d3d11vk
