// Push descriptors from the D3D11 slots: each binding a shader declares gets
// what its stage has bound to the slot, or a null descriptor.
#include <algorithm>
#include <cstring>

#include "platform/d3d11/vulkan/Context.h"

namespace d3d11vk {

// Appends one descriptor write and exactly one info entry per binding the shader declares, to
// bufferInfos_ for constant buffers and to imageInfos_ otherwise. The info pointers stay unset
// here, so several calls (one per stage) can add to the same vectors before a single
// PushDescriptors. Unordered-access views are bound only when compute is true; graphics stages get
// a null view for those bindings.
void ImmediateContext::AddWrites(CommandRecord& record, const ShaderInfo& info, const StageSlots& stage, bool compute) {
  // Uploaded constant data is placed at this alignment because a uniform-buffer descriptor's
  // offset must be a multiple of the device's minUniformBufferOffsetAlignment.
  const VkDeviceSize uniformAlign = core_->properties.limits.minUniformBufferOffsetAlignment;
  // Tags the upload copies with the current batch, so a copy made in this batch can be reused and
  // one from an earlier batch is not.
  const uint64_t serial = record.Batch().serial;
  for (const ShaderBinding& b : info.bindings) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstBinding = b.binding;
    w.descriptorCount = 1;
    w.descriptorType = b.type;
    switch (b.kind) {
      case SlotKind::ConstantBuffer: {
        Buffer* cb = stage.constantBuffers[b.slot].Get();
        // An unbound constant-buffer slot keeps this null buffer with VK_WHOLE_SIZE.
        VkDescriptorBufferInfo bi{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
        if (cb) {
          // A block larger than the bound buffer reads zeros past its end.
          VkDeviceSize size = std::max<VkDeviceSize>(cb->Desc().ByteWidth, b.uniformSize);
          // A fresh copy is needed when the last copy belongs to another batch, when the buffer's
          // version moved on since then, or when the block needs zero padding. Example: ByteWidth
          // 64 and a shader block of 256 bytes give size 256, so 64 bytes are copied and 192 are
          // zeroed.
          if (cb->ringBatch != serial || cb->ringVersion != cb->version || size > cb->Shadow().size()) {
            HostSpan span = record.Upload(size, uniformAlign);
            if (span.data) {
              std::memcpy(span.data, cb->Shadow().data(), cb->Shadow().size());
              if (size > cb->Shadow().size())
                std::memset(span.data + cb->Shadow().size(), 0, size - cb->Shadow().size());
              // A padded copy is stored with batch 0, so it is never taken as the current copy for
              // this batch.
              cb->ringBatch = size == cb->Shadow().size() ? serial : 0;
              cb->ringVersion = cb->version;
              cb->ringBuffer = span.buffer;
              cb->ringOffset = span.offset;
            }
            bi = {span.buffer, span.offset, span.data ? size : VK_WHOLE_SIZE};
          } else {
            // Same batch and same version: the earlier copy is bound again, so several stages or
            // draws that use one unchanged buffer upload it once.
            bi = {cb->ringBuffer, cb->ringOffset, size};
          }
        }
        bufferInfos_.push_back(bi);
        break;
      }
      case SlotKind::ShaderResource: {
        ShaderResourceView* v = stage.resources[b.slot].Get();
        if (v) record.Reads(v->GetTexture()).Retain(v);
        imageInfos_.push_back({VK_NULL_HANDLE, v ? v->View() : VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL});
        break;
      }
      case SlotKind::Sampler: {
        SamplerState* s = stage.samplers[b.slot].Get();
        if (s) record.Retain(s);
        // An empty sampler slot gets the core's default sampler rather than a null handle.
        imageInfos_.push_back({s ? s->sampler : core_->defaultSampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
        break;
      }
      case SlotKind::UnorderedAccess: {
        // Unlike the other kinds, UAVs come from the context-wide uavs_ array, not from the
        // stage's slots.
        UnorderedAccessView* v = compute ? uavs_[b.slot].Get() : nullptr;
        if (v) record.Writes(v->GetTexture()).Retain(v);
        imageInfos_.push_back({VK_NULL_HANDLE, v ? v->View() : VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL});
        break;
      }
    }
    // Pushed without pBufferInfo or pImageInfo. PushDescriptors sets them.
    descriptorWrites_.push_back(w);
  }
}

// Pairs the writes with the infos in the order AddWrites queued them. Uniform-buffer writes take
// the next buffer info, and every other write takes the next image info. The pairing holds only
// while constant-buffer bindings carry VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER and no other kind does.
void ImmediateContext::PushDescriptors(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipelineLayout layout) {
  // Info pointers are resolved only now: the vectors no longer grow.
  size_t image = 0, buffer = 0;
  for (VkWriteDescriptorSet& w : descriptorWrites_) {
    if (w.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
      w.pBufferInfo = &bufferInfos_[buffer++];
    } else {
      w.pImageInfo = &imageInfos_[image++];
    }
  }
  // Everything goes to set 0 of the given layout. A pass with no bindings pushes nothing.
  if (!descriptorWrites_.empty())
    core_->cmdPushDescriptorSet(cmd, point, layout, 0, static_cast<uint32_t>(descriptorWrites_.size()),
                                descriptorWrites_.data());
  // Emptied so the next pass starts with no writes or infos left over.
  descriptorWrites_.clear();
  imageInfos_.clear();
  bufferInfos_.clear();
}

}  // namespace d3d11vk
