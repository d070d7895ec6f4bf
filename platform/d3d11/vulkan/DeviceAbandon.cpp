/*
 * Lets an owner abandon a device through its core, skipping anything AsDevice rejects, and ask
 * whether abandoned GPU work is still pending.
 */
#include "platform/d3d11/DeviceAbandon.h"

#include "platform/d3d11/vulkan/AbandonedWork.h"
#include "platform/d3d11/vulkan/Device.h"

namespace d3d11ext {

void AbandonDevice(ID3D11Device* device) {
  if (d3d11vk::Device* d = d3d11vk::AsDevice(device)) d->Core()->Abandon();
}

bool AbandonedWorkPending() { return d3d11vk::AbandonedWorkPending(); }

}  // namespace d3d11ext
