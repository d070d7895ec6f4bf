// Textures, buffers and their views.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/d3d11/vulkan/CommandBatches.h"
#include "platform/d3d11/vulkan/HazardTracker.h"
#include "platform/d3d11/vulkan/Objects.h"

namespace d3d11vk {

// Hands back the owning device with one reference added for the caller, or null once the atomic
// owner pointer has been cleared; GetDevice attaches that reference to a ComPtr so it is dropped
// again after QueryInterface adds its own.
ID3D11Device* OwnerOf(const DeviceCore& core) {
  IUnknown* owner = core.owner.load();
  if (!owner) return nullptr;
  owner->AddRef();
  return static_cast<ID3D11Device*>(owner);
}

// ---- Texture ----------------------------------------------------------------

namespace {

// Counts levels by halving the larger side until it reaches 1; for 256x100 the loop runs at 256,
// 128, 64, 32, 16, 8, 4 and 2, giving 9 levels.
uint32_t FullMipChain(uint32_t w, uint32_t h) {
  uint32_t levels = 1;
  for (uint32_t m = std::max(w, h); m > 1; m >>= 1) ++levels;
  return levels;
}

// Transfer source and destination are always set, because uploads, zeroing copies and clears all
// write the image through transfer commands whatever the bind flags.
VkImageUsageFlags UsageFor(UINT bind) {
  VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (bind & D3D11_BIND_SHADER_RESOURCE) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (bind & D3D11_BIND_UNORDERED_ACCESS) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (bind & D3D11_BIND_RENDER_TARGET) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (bind & D3D11_BIND_DEPTH_STENCIL) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  return usage;
}

constexpr UINT kTextureBinds =
    D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL;

}  // namespace

// With no out pointer the texture is still built and validated, then released when the ComPtr
// leaves scope, and S_FALSE reports that the description was accepted.
HRESULT Texture::Create(const std::shared_ptr<DeviceCore>& core, const D3D11_TEXTURE2D_DESC* desc,
                        const D3D11_SUBRESOURCE_DATA* initial, Texture** out, bool takeReleased) {
  if (!desc) return E_INVALIDARG;
  ComPtr<Texture> texture;
  texture.Attach(new Texture(core));
  HRESULT hr = texture->Initialize(*desc, initial, takeReleased);
  if (FAILED(hr)) return hr;
  if (!out) return S_FALSE;
  *out = texture.Detach();
  return S_OK;
}

HRESULT Texture::Initialize(const D3D11_TEXTURE2D_DESC& d, const D3D11_SUBRESOURCE_DATA* initial, bool takeReleased) {
  DeviceCore& core = Core();
  const VkPhysicalDeviceLimits& limits = core.properties.limits;
  // Size, array and sample checks run against the physical device limits before any Vulkan object
  // exists, so a rejected description leaves nothing to clean up.
  if (d.Width == 0 || d.Height == 0 || d.Width > limits.maxImageDimension2D || d.Height > limits.maxImageDimension2D)
    return E_INVALIDARG;
  if (d.ArraySize == 0 || d.ArraySize > limits.maxImageArrayLayers) return E_INVALIDARG;
  if (d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0) return E_INVALIDARG;
  if (d.BindFlags & ~kTextureBinds) return E_INVALIDARG;
  uint32_t fullChain = FullMipChain(d.Width, d.Height);
  // A MipLevels of 0 passes here and is widened to the full chain once desc_ is copied.
  if (d.MipLevels > fullChain) return E_INVALIDARG;
  format_ = FindFormat(d.Format);
  if (!format_) return E_INVALIDARG;
  vkFormat_ = ResolveFormat(core, *format_);
  if (vkFormat_ == VK_FORMAT_UNDEFINED) return E_INVALIDARG;
  desc_ = d;
  if (desc_.MipLevels == 0) desc_.MipLevels = fullChain;
  bool depth = format_->kind == FormatKind::Depth;
  // A depth format must come with the depth-stencil bind and the bind needs a depth format; the
  // one exception is a depth staging texture, which can have no bind flags at all.
  if (depth != ((d.BindFlags & D3D11_BIND_DEPTH_STENCIL) != 0) && !(depth && d.Usage == D3D11_USAGE_STAGING))
    return E_INVALIDARG;
  if (d.Usage == D3D11_USAGE_IMMUTABLE && !initial) return E_INVALIDARG;
  if (d.Usage == D3D11_USAGE_STAGING && (d.BindFlags != 0 || d.CPUAccessFlags == 0)) return E_INVALIDARG;

  // Offsets run layer by layer, mips inside each layer, so subresource s is mip s % MipLevels of
  // layer s / MipLevels; with 2 layers and 3 mips there are 6 offsets plus a final entry holding
  // the total size, and subresource 4 is mip 1 of layer 1.
  VkDeviceSize offset = 0;
  for (uint32_t layer = 0; layer < desc_.ArraySize; ++layer) {
    for (uint32_t mip = 0; mip < desc_.MipLevels; ++mip) {
      offsets_.push_back(offset);
      offset += VkDeviceSize(RowPitch(mip)) * BlockRows(*format_, MipHeight(mip));
    }
  }
  offsets_.push_back(offset);

  // Staging textures get no image: their subresources live in one mapped buffer laid out by
  // offsets_.
  if (IsStaging()) {
    VkResult r = core.AllocateBuffer(offset, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, true,
                                     &staging_);
    if (r != VK_SUCCESS) return core.Result(r, "vkAllocateMemory");
    // Zeroing the whole mapping makes a staging texture created without data read back as zeros.
    std::memset(staging_.mapped, 0, offset);
    if (initial) {
      for (uint32_t s = 0; s < Subresources(); ++s) {
        uint32_t mip = s % desc_.MipLevels;
        if (!initial[s].pSysMem) return E_INVALIDARG;
        // A SysMemPitch of 0 means the source rows are packed at the texture's own row pitch; a
        // smaller nonzero pitch would overlap rows and is rejected.
        uint32_t row = RowPitch(mip), pitch = initial[s].SysMemPitch ? initial[s].SysMemPitch : row;
        if (pitch < row) return E_INVALIDARG;
        for (uint32_t y = 0; y < BlockRows(*format_, MipHeight(mip)); ++y)
          std::memcpy(staging_.mapped + offsets_[s] + VkDeviceSize(y) * row,
                      static_cast<const uint8_t*>(initial[s].pSysMem) + size_t(y) * pitch, row);
      }
    }
    return S_OK;
  }

  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  // A typeless image is created with a mutable format so that CreateTextureView can give it typed
  // views of a matching block size.
  info.flags = format_->kind == FormatKind::Typeless ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = vkFormat_;
  info.extent = {d.Width, d.Height, 1};
  info.mipLevels = desc_.MipLevels;
  info.arrayLayers = desc_.ArraySize;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = UsageFor(d.BindFlags);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageFormatProperties props;
  // Unsupported combinations of format, usage and size come back as E_INVALIDARG rather than as a
  // device error from vkCreateImage.
  if (vkGetPhysicalDeviceImageFormatProperties(core.physical, info.format, info.imageType, info.tiling, info.usage,
                                               info.flags, &props) != VK_SUCCESS ||
      props.maxExtent.width < d.Width || props.maxExtent.height < d.Height || props.maxArrayLayers < d.ArraySize ||
      props.maxMipLevels < desc_.MipLevels)
    return E_INVALIDARG;
  VkResult r;
  // When TakeInjectedResult returns true it supplies r and the real vkCreateImage call is skipped.
  if (!TakeInjectedResult(d3d11test::VulkanCall::CreateImage, &r))
    r = vkCreateImage(core.device, &info, nullptr, &image_);
  if (r != VK_SUCCESS) {
    // The handle is reset so the destructor does not destroy an image that was never created.
    image_ = VK_NULL_HANDLE;
    return core.Result(r, "vkCreateImage");
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(core.device, image_, &req);
  memoryType_ = core.FindMemoryType(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  memorySize_ = req.size;
  // FindMemoryType signals that no device-local type fits the image's memory type bits with
  // UINT32_MAX.
  if (memoryType_ == UINT32_MAX) return E_OUTOFMEMORY;
  // Zeroed at its first use by the context, after every command recorded
  // before it, so memory still in use by those commands can be taken over.
  // A texture released within one batch otherwise keeps its memory until the
  // batch is done, and a transform that replaces its textures would need a
  // fresh set beside the old one.
  const bool zeroedAtFirstUse = !initial && format_->kind != FormatKind::Compressed;
  // Reuse is tried only for blocks of at least kReusedBlock bytes: first kept memory of the same
  // size and type, and only if none is available, memory taken under retainMutex from a texture
  // that batches alone still hold; aliased_ records the latter so RecordZero waits for the
  // lender's writes.
  if (takeReleased && zeroedAtFirstUse && memorySize_ >= DeviceCore::kReusedBlock &&
      !core.TakeKeptMemory(memorySize_, memoryType_, &memory_)) {
    ComPtr<Texture> settled;  // let go after the mutex: it may be the last reference
    std::lock_guard lock(core.retainMutex);
    aliased_ = TakeReleasedMemory(std::addressof(settled));
  }
  // memory_ is already set when either reuse path succeeded; otherwise a fresh block of the
  // required size and type is allocated.
  r = memory_ ? VK_SUCCESS : core.AllocateMemory(memorySize_, memoryType_, &memory_);
  if (r != VK_SUCCESS) {
    memory_ = VK_NULL_HANDLE;
    return core.Result(r, "vkAllocateMemory");
  }
  r = vkBindImageMemory(core.device, image_, memory_, 0);
  if (r != VK_SUCCESS) return core.Result(r, "vkBindImageMemory");
  return Upload(initial);
}

// Every subresource's pointer and pitch are checked before any upload is queued, so a bad entry
// fails the creation without recording commands.
HRESULT Texture::Upload(const D3D11_SUBRESOURCE_DATA* initial) {
  DeviceCore& core = Core();
  for (uint32_t s = 0; initial && s < Subresources(); ++s) {
    uint32_t row = RowPitch(s % desc_.MipLevels);
    if (!initial[s].pSysMem || (initial[s].SysMemPitch && initial[s].SysMemPitch < row)) return E_INVALIDARG;
  }
  // Without data, non-compressed images only install the RecordZero hook and record nothing now.
  if (!initial && format_->kind != FormatKind::Compressed) {
    recordZero = &Texture::RecordZero;
    return S_OK;
  }
  // Compressed images cannot be cleared: they are filled from a zeroed buffer instead.
  return core.RunUpload(this, PackedSize(), [&](VkCommandBuffer cmd, const HostSpan* upload) {
    if (!initial) std::memset(upload->data, 0, PackedSize());
    for (uint32_t s = 0; initial && s < Subresources(); ++s) {
      uint32_t mip = s % desc_.MipLevels;
      uint32_t row = RowPitch(mip), pitch = initial[s].SysMemPitch ? initial[s].SysMemPitch : row;
      const uint8_t* src = static_cast<const uint8_t*>(initial[s].pSysMem);
      uint8_t* dst = upload->data + offsets_[s];
      uint32_t rows = BlockRows(*format_, MipHeight(mip));
      // When the caller's pitch equals the packed row, the whole subresource is one contiguous
      // block and one memcpy covers every row.
      if (pitch == row) {
        std::memcpy(dst, src, size_t(row) * rows);
      } else {
        for (uint32_t y = 0; y < rows; ++y) std::memcpy(dst + size_t(y) * row, src + size_t(y) * pitch, row);
      }
    }
    Transition(cmd, true);
    std::vector<VkBufferImageCopy> regions;
    for (uint32_t s = 0; s < Subresources(); ++s) {
      uint32_t mip = s % desc_.MipLevels, layer = s / desc_.MipLevels;
      VkBufferImageCopy c{};
      // upload->offset is added because the host span starts partway into the shared upload
      // buffer, while offsets_ are relative to the packed image data.
      c.bufferOffset = upload->offset + offsets_[s];
      c.imageSubresource = {Aspect(), mip, layer, 1};
      c.imageExtent = {MipWidth(mip), MipHeight(mip), 1};
      regions.push_back(c);
    }
    vkCmdCopyBufferToImage(cmd, upload->buffer, image_, VK_IMAGE_LAYOUT_GENERAL, uint32_t(regions.size()),
                           regions.data());
  });
}

// Looks for a texture that only command batches keep alive and that has memory of exactly this
// texture's size and type, and moves that memory here; callers hold retainMutex.
bool Texture::TakeReleasedMemory(ComPtr<Texture>* settled) {
  DeviceCore& core = Core();
  // An object is held by batches alone when each of its references is a
  // batch's or, for a texture, a view's that is itself held by batches alone.
  std::unordered_map<const ID3D11DeviceChild*, ULONG> batchReferences;
  // A texture retained by two batches, or twice by one, counts 2 here.
  for (const CommandBatch* batch : core.batches) {
    for (const ID3D11DeviceChild* o : batch->Retained()) ++batchReferences[o];
  }
  std::unordered_map<const Texture*, ULONG> releasedViews;
  for (const auto& [o, count] : batchReferences) {
    // A view whose total reference count equals its batch count has no owner outside batches, and
    // each such view credits one reference to its texture.
    auto countView = [&, count = count](const auto* view) {
      if (view && view->References() == count) ++releasedViews[view->GetTexture()];
    };
    countView(dynamic_cast<const ShaderResourceView*>(o));
    countView(dynamic_cast<const UnorderedAccessView*>(o));
    countView(dynamic_cast<const RenderTargetView*>(o));
    countView(dynamic_cast<const DepthStencilView*>(o));
  }
  // A batch may hold a texture itself, or only through views of it.
  for (const auto& [o, count] : batchReferences) {
    // try_emplace leaves counts already credited by views alone and adds textures that batches
    // hold only directly with 0 credited views.
    if (auto* texture = dynamic_cast<const Texture*>(o)) releasedViews.try_emplace(texture, 0);
  }
  for (const auto& [candidate, views] : releasedViews) {
    auto* other = const_cast<Texture*>(candidate);
    // Skips this texture, textures whose memory was already handed on, and any whose block differs
    // in size or memory type.
    if (other == this || !other->memory_ || other->memorySize_ != memorySize_ || other->memoryType_ != memoryType_)
      continue;
    const auto held = batchReferences.find(other);
    // The candidate qualifies only when its reference count is fully explained by batch-only views
    // plus direct batch references; for example a count of 3 from one batch-held view and two
    // batch references qualifies, but an extra application reference making 4 does not.
    if (other->References() != views + (held == batchReferences.end() ? 0 : held->second)) continue;
    // Its image stays bound to the memory until the batch lets it go, and
    // nothing uses it again.
    memory_ = other->memory_;
    // Clearing the lender's handle keeps its destructor from releasing the memory, and lender_
    // keeps the lender alive so ~Texture can give the memory back to it.
    other->memory_ = VK_NULL_HANDLE;
    lender_ = other;
    // A batch holds it, so its commands come after every command of its own
    // lender: once that batch is done, so are they.
    *settled = std::move(other->lender_);
    return true;
  }
  return false;
}

void Texture::Transition(VkCommandBuffer cmd, bool fromUndefined) const {
  // From nothing to the zeroing or upload; from the zeroing to any later command.
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  // Every command here and in the zeroing works on the whole image in the GENERAL layout, so only
  // the source side of the barrier changes between the two uses.
  b.srcStageMask = fromUndefined ? VK_PIPELINE_STAGE_2_NONE : VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  b.srcAccessMask = fromUndefined ? VK_ACCESS_2_NONE : VK_ACCESS_2_TRANSFER_WRITE_BIT;
  b.dstStageMask = fromUndefined ? VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT : VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask =
      fromUndefined ? VK_ACCESS_2_TRANSFER_WRITE_BIT : VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = fromUndefined ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image_;
  // The range spans every mip and every array layer of the image.
  b.subresourceRange = {Aspect(), 0, desc_.MipLevels, 0, desc_.ArraySize};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// Returns false so the caller falls back to a clear when the image is depth, when the first mip's
// row is larger than the zero buffer, or when no zero buffer is available.
bool Texture::RecordZeroCopy(VkCommandBuffer cmd, uint32_t firstMip, uint32_t mips) const {
  if (format_->kind == FormatKind::Depth || RowPitch(firstMip) > DeviceCore::kZeroSourceBytes) return false;
  const VkBuffer source = Core().ZeroSource();
  if (!source) return false;
  // Bands of rows, each copied from the start of the zero buffer.
  std::vector<VkBufferImageCopy> bands;
  for (uint32_t layer = 0; layer < desc_.ArraySize; ++layer) {
    for (uint32_t mip = firstMip; mip < firstMip + mips; ++mip) {
      const uint32_t rows = MipHeight(mip);
      // Each band has as many rows as fit in the zero buffer, at least one; if the buffer held
      // 65536 bytes and a mip's row were 1024 bytes, bands would be 64 rows, and a 100-row mip
      // would take copies of 64 and 36 rows.
      const auto band = uint32_t(std::max<VkDeviceSize>(1, DeviceCore::kZeroSourceBytes / RowPitch(mip)));
      for (uint32_t y = 0; y < rows; y += band) {
        VkBufferImageCopy c{};
        c.imageSubresource = {Aspect(), mip, layer, 1};
        // bufferOffset stays 0, so each band reads the same leading bytes of the zero buffer.
        c.imageOffset = {0, int32_t(y), 0};
        c.imageExtent = {MipWidth(mip), std::min(band, rows - y), 1};
        bands.push_back(c);
      }
    }
  }
  vkCmdCopyBufferToImage(cmd, source, image_, VK_IMAGE_LAYOUT_GENERAL, uint32_t(bands.size()), bands.data());
  return true;
}

void Texture::RecordZero(Tracked* self, VkCommandBuffer cmd) {
  auto* t = static_cast<Texture*>(self);
  // Memory borrowed from a released texture may still be written by that texture's earlier
  // commands, so a full barrier orders those writes before the zeroing.
  if (t->aliased_) FullBarrier(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT);
  t->Transition(cmd, true);
  // Depth images and wide rows go through a clear of the whole image instead of copies.
  if (!t->RecordZeroCopy(cmd, 0, t->desc_.MipLevels)) {
    VkImageSubresourceRange all{t->Aspect(), 0, t->desc_.MipLevels, 0, t->desc_.ArraySize};
    if (t->format_->kind == FormatKind::Depth) {
      VkClearDepthStencilValue zero{0.0f, 0};
      vkCmdClearDepthStencilImage(cmd, t->image_, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
    } else {
      VkClearColorValue zero{};
      vkCmdClearColorImage(cmd, t->image_, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
    }
  }
  // The second transition makes the zeroed contents visible to any later command.
  t->Transition(cmd, false);
}

Texture::~Texture() {
  DeviceCore& core = Core();
  if (image_) vkDestroyImage(core.device, image_, nullptr);
  if (memory_ && lender_) {
    // The lender's commands may still be waiting to write the memory (this
    // texture may have gone unused): it goes back to the lender, and on to
    // the pool or the system once no batch holds that one either.
    std::lock_guard lock(core.retainMutex);
    lender_->memory_ = std::exchange(memory_, VK_NULL_HANDLE);
  }
  // Dropping lender_ after the memory has gone back can release the lender, which then frees or
  // keeps that memory itself.
  lender_.Reset();
  // Memory not owed to a lender is passed to ReleaseMemory together with its size and type.
  if (memory_) core.ReleaseMemory(memory_, memorySize_, memoryType_);
  // Every texture frees its staging allocation here, including non-staging ones whose allocation
  // was never filled.
  core.FreeBuffer(staging_);
}

HRESULT Texture::GetDevice(REFIID riid, void** device) {
  // The out pointer is cleared first so it is null on every failure path.
  if (!device) return E_POINTER;
  *device = nullptr;
  ComPtr<ID3D11Device> owner;
  owner.Attach(OwnerOf(Core()));
  if (!owner) return DXGI_ERROR_DEVICE_REMOVED;
  return owner->QueryInterface(riid, device);
}

// ---- Buffer -----------------------------------------------------------------

HRESULT Buffer::Create(const std::shared_ptr<DeviceCore>& core, const D3D11_BUFFER_DESC* desc,
                       const D3D11_SUBRESOURCE_DATA* initial, Buffer** out) {
  // A zero ByteWidth is rejected before any object is built.
  if (!desc || desc->ByteWidth == 0) return E_INVALIDARG;
  const D3D11_BUFFER_DESC& d = *desc;
  if (d.Usage == D3D11_USAGE_IMMUTABLE && !initial) return E_INVALIDARG;
  // Initial data is optional except for immutable buffers, but when given it must point at memory.
  if (initial && !initial->pSysMem) return E_INVALIDARG;
  constexpr UINT kGeometry = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER;
  ComPtr<Buffer> buffer;
  buffer.Attach(new Buffer(core));
  buffer->desc_ = d;
  if (d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
    // Constant buffers combine with no other binding and hold whole 16-byte groups, at most 4096.
    if (d.BindFlags != D3D11_BIND_CONSTANT_BUFFER || d.ByteWidth % 16 != 0 || d.ByteWidth > 65536) return E_INVALIDARG;
    // Constant buffers get only a zero-filled CPU shadow of ByteWidth bytes and no Vulkan buffer;
    // initial data is copied into it.
    buffer->shadow_.assign(d.ByteWidth, 0);
    if (initial) std::memcpy(buffer->shadow_.data(), initial->pSysMem, d.ByteWidth);
  } else if (d.Usage == D3D11_USAGE_STAGING) {
    // Staging buffers need CPU access and no bind flags; their mapped allocation is filled from
    // the data or zeroed.
    if (d.BindFlags != 0 || d.CPUAccessFlags == 0) return E_INVALIDARG;
    VkResult r = core->AllocateBuffer(d.ByteWidth, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      true, &buffer->allocation_);
    if (r != VK_SUCCESS) return core->Result(r, "vkAllocateMemory");
    if (initial) {
      std::memcpy(buffer->allocation_.mapped, initial->pSysMem, d.ByteWidth);
    } else {
      std::memset(buffer->allocation_.mapped, 0, d.ByteWidth);
    }
  } else if (d.BindFlags != 0 && (d.BindFlags & ~kGeometry) == 0 && d.Usage != D3D11_USAGE_DYNAMIC) {
    VkResult r = core->AllocateBuffer(d.ByteWidth,
                                      VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                          VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      false, &buffer->allocation_);
    if (r != VK_SUCCESS) return core->Result(r, "vkAllocateMemory");
    if (initial) {
      VkBuffer target = buffer->allocation_.buffer;
      // Initial data is copied into a host span and transferred into the device buffer by one
      // recorded copy.
      HRESULT hr = core->RunUpload(buffer.Get(), d.ByteWidth, [&](VkCommandBuffer cmd, const HostSpan* upload) {
        std::memcpy(upload->data, initial->pSysMem, d.ByteWidth);
        VkBufferCopy copy{upload->offset, 0, d.ByteWidth};
        vkCmdCopyBuffer(cmd, upload->buffer, target, 1, &copy);
      });
      if (FAILED(hr)) return hr;
    } else {
      // Without data, the buffer is zeroed by the RecordZero hook instead of an upload.
      buffer->recordZero = &Buffer::RecordZero;
    }
  } else {
    // Shader-resource, unordered-access, stream-output and dynamic geometry buffers are not part of the layer.
    return E_INVALIDARG;
  }
  // As with textures, a null out pointer lets the ComPtr release the validated buffer and S_FALSE
  // is returned.
  if (!out) return S_FALSE;
  *out = buffer.Detach();
  return S_OK;
}

Buffer::~Buffer() { Core().FreeBuffer(allocation_); }

// Fills the whole buffer with zeros and then makes the transfer write visible to any later read or
// write at any stage.
void Buffer::RecordZero(Tracked* self, VkCommandBuffer cmd) {
  VkBuffer buffer = static_cast<Buffer*>(self)->allocation_.buffer;
  vkCmdFillBuffer(cmd, buffer, 0, VK_WHOLE_SIZE, 0);
  VkBufferMemoryBarrier2 b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  b.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = buffer;
  b.size = VK_WHOLE_SIZE;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.bufferMemoryBarrierCount = 1;
  dep.pBufferMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// ---- views ------------------------------------------------------------------

namespace {

// Each specialization pairs a view description type with the image usage its view is created for,
// the format feature the device must support for it, a dimension check and the mip range it reads.
template <class Desc>
struct ViewTraits;
template <>
struct ViewTraits<D3D11_SHADER_RESOURCE_VIEW_DESC> {
  static constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  static constexpr VkFormatFeatureFlags feature = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  static bool Valid(const D3D11_SHADER_RESOURCE_VIEW_DESC& d) {
    return d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D;
  }
  // Shader-resource views read a range of mips starting at MostDetailedMip; the other three view
  // kinds address a single mip.
  static void Mips(const D3D11_SHADER_RESOURCE_VIEW_DESC& d, uint32_t* first, uint32_t* count) {
    *first = d.Texture2D.MostDetailedMip;
    *count = d.Texture2D.MipLevels;
  }
};
template <>
struct ViewTraits<D3D11_UNORDERED_ACCESS_VIEW_DESC> {
  static constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_STORAGE_BIT;
  static constexpr VkFormatFeatureFlags feature = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
  static bool Valid(const D3D11_UNORDERED_ACCESS_VIEW_DESC& d) {
    return d.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2D;
  }
  static void Mips(const D3D11_UNORDERED_ACCESS_VIEW_DESC& d, uint32_t* first, uint32_t* count) {
    *first = d.Texture2D.MipSlice;
    *count = 1;
  }
};
template <>
struct ViewTraits<D3D11_RENDER_TARGET_VIEW_DESC> {
  static constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  static constexpr VkFormatFeatureFlags feature = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
  static bool Valid(const D3D11_RENDER_TARGET_VIEW_DESC& d) { return d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D; }
  static void Mips(const D3D11_RENDER_TARGET_VIEW_DESC& d, uint32_t* first, uint32_t* count) {
    *first = d.Texture2D.MipSlice;
    *count = 1;
  }
};
template <>
struct ViewTraits<D3D11_DEPTH_STENCIL_VIEW_DESC> {
  static constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  static constexpr VkFormatFeatureFlags feature = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  static bool Valid(const D3D11_DEPTH_STENCIL_VIEW_DESC& d) { return d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D; }
  static void Mips(const D3D11_DEPTH_STENCIL_VIEW_DESC& d, uint32_t* first, uint32_t* count) {
    *first = d.Texture2D.MipSlice;
    *count = 1;
  }
};

}  // namespace

// Builds a 2D Vulkan image view over one mip range of layer 0 of a non-staging texture, after
// checking bind flags, device, format compatibility, mip range and format features.
template <class View, class Desc>
HRESULT CreateTextureView(const std::shared_ptr<DeviceCore>& core, ID3D11Resource* resource, const Desc* desc,
                          UINT requiredBind, View** out) {
  using Traits = ViewTraits<Desc>;
  Texture* texture = AsTexture(resource);
  // The texture must carry the bind flag this kind of view needs and must not be a staging
  // texture, which has no image.
  if (!texture || texture->IsStaging() || !(texture->Desc().BindFlags & requiredBind)) return E_INVALIDARG;
  // A texture from a different device core is rejected.
  if (&texture->Core() != core.get()) return E_INVALIDARG;
  Desc d{};
  uint32_t firstMip = 0, mipCount = 1;
  const FormatInfo* format = &texture->Format();
  // A null desc picks a default view dimension and, for shader-resource views only, every mip of
  // the texture.
  if (desc) {
    if (!Traits::Valid(*desc)) return E_INVALIDARG;
    d = *desc;
    Traits::Mips(d, &firstMip, &mipCount);
    // DXGI_FORMAT_UNKNOWN keeps the texture's own format.
    if (d.Format != DXGI_FORMAT_UNKNOWN) format = FindFormat(d.Format);
  } else {
    d.ViewDimension = decltype(d.ViewDimension)(std::is_same_v<Desc, D3D11_DEPTH_STENCIL_VIEW_DESC> ? 3 : 4);
    if constexpr (std::is_same_v<Desc, D3D11_SHADER_RESOURCE_VIEW_DESC>) mipCount = texture->Desc().MipLevels;
  }
  // A view always needs a typed format, so views of a typeless texture must name one explicitly.
  if (!format || format->kind == FormatKind::Typeless) return E_INVALIDARG;
  // A different view format is accepted only on a typeless texture, with the same block byte size
  // and a block size of 1.
  if (format != &texture->Format() && (texture->Format().kind != FormatKind::Typeless ||
                                       format->blockBytes != texture->Format().blockBytes || format->blockSize != 1))
    return E_INVALIDARG;
  d.Format = format->dxgi;
  uint32_t levels = texture->Desc().MipLevels;
  // A mip count of UINT32_MAX means every mip from firstMip down; with 5 levels and firstMip 2
  // that gives 3.
  if (mipCount == UINT32_MAX && firstMip < levels) mipCount = levels - firstMip;
  if (firstMip >= levels || mipCount == 0 || firstMip + mipCount > levels) return E_INVALIDARG;
  // The resolved count is written back into the shader-resource desc stored with the view.
  if constexpr (std::is_same_v<Desc, D3D11_SHADER_RESOURCE_VIEW_DESC>) d.Texture2D.MipLevels = mipCount;

  VkFormat vkFormat = ResolveFormat(*core, *format);
  VkFormatProperties props;
  vkGetPhysicalDeviceFormatProperties(core->physical, vkFormat, &props);
  // The view format must support the feature this kind of view needs under optimal tiling, the
  // tiling every image here is created with.
  if ((props.optimalTilingFeatures & Traits::feature) != Traits::feature) return E_INVALIDARG;

  // The chained usage limits the view to the single usage it needs, while the image itself may
  // carry several usage bits.
  VkImageViewUsageCreateInfo usage{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
  usage.usage = Traits::usage;
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.pNext = &usage;
  info.image = texture->Image();
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = vkFormat;
  // Only shader-resource views apply the format's component swizzle.
  if constexpr (std::is_same_v<Desc, D3D11_SHADER_RESOURCE_VIEW_DESC>) info.components = format->swizzle;
  VkImageAspectFlags aspect = AspectOf(vkFormat);
  // Views other than depth-stencil views of a depth format keep only the depth aspect.
  if constexpr (!std::is_same_v<Desc, D3D11_DEPTH_STENCIL_VIEW_DESC>) {
    if (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  }
  info.subresourceRange = {aspect, firstMip, mipCount, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  VkResult r = vkCreateImageView(core->device, &info, nullptr, &view);
  if (r != VK_SUCCESS) return core->Result(r, "vkCreateImageView");
  // When there is no out pointer, the new view is released at once and S_FALSE is returned, just
  // as for textures and buffers.
  auto* object = new View(core, texture, d, view, format, vkFormat, firstMip);
  if (!out) {
    object->Release();
    return S_FALSE;
  }
  *out = object;
  return S_OK;
}

// Explicit instantiations for the four view kinds let other translation units call this template
// without seeing its body.
template HRESULT CreateTextureView(const std::shared_ptr<DeviceCore>&, ID3D11Resource*,
                                   const D3D11_SHADER_RESOURCE_VIEW_DESC*, UINT, ShaderResourceView**);
template HRESULT CreateTextureView(const std::shared_ptr<DeviceCore>&, ID3D11Resource*,
                                   const D3D11_UNORDERED_ACCESS_VIEW_DESC*, UINT, UnorderedAccessView**);
template HRESULT CreateTextureView(const std::shared_ptr<DeviceCore>&, ID3D11Resource*,
                                   const D3D11_RENDER_TARGET_VIEW_DESC*, UINT, RenderTargetView**);
template HRESULT CreateTextureView(const std::shared_ptr<DeviceCore>&, ID3D11Resource*,
                                   const D3D11_DEPTH_STENCIL_VIEW_DESC*, UINT, DepthStencilView**);

}  // namespace d3d11vk
