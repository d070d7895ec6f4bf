// The immediate context's commands other than Draw: dispatches, clears,
// copies, updates and Map. Each checks its arguments first: a call the layer
// cannot carry out writes one debug line naming the call and the reason and
// does nothing. A removed device ignores them all.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/d3d11/vulkan/Context.h"
#include "platform/d3d11/vulkan/LayerMessages.h"

namespace d3d11vk {
namespace {

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// True only when a box is given and its z range is anything other than front 0, back 1, the single
// slice a 2D texture has. A null box never has depth. For example, front 0 and back 2 returns
// true, and the caller refuses the copy or update.
bool HasDepth(const D3D11_BOX* box) { return box && (box->front != 0 || box->back != 1); }

}  // namespace

// The counters, the last group counts and the test hook are updated before the Usable and
// zero-group checks. So every Dispatch is counted, including one that a removed device or an empty
// grid then ignores.
void ImmediateContext::Dispatch(UINT x, UINT y, UINT z) {
  ++counters_.dispatches;
  d3d11test::RunDispatchHook();
  counters_.lastDispatchGroups[0] = x;
  counters_.lastDispatchGroups[1] = y;
  counters_.lastDispatchGroups[2] = z;
  ComputeShader* shader = computeShader_.Get();
  // A zero group count in any dimension returns without a debug line, unlike a missing shader.
  if (!Usable() || x == 0 || y == 0 || z == 0) return;  // no groups: nothing to run
  if (!shader) return ReportIgnored("ID3D11DeviceContext::Dispatch", "no compute shader is bound");
  CommandRecord record = Record();
  // When no record can be opened, nothing is recorded and recordedPasses is not incremented.
  if (!record) return;
  ++counters_.recordedPasses;
  // The descriptor writes are gathered from cs_ before Commit, and PushDescriptors below pushes
  // them onto the committed command buffer with the shader's layout.
  AddWrites(record, shader->info, cs_, true);
  record.Retain(shader);
  VkCommandBuffer cmd = record.Commit();
  CommandBatch& batch = record.Batch();
  // boundCompute belongs to the batch, so the first dispatch in a new batch always binds the
  // pipeline. Consecutive dispatches with the same shader in one batch skip the rebind.
  if (batch.boundCompute != shader->pipeline) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, shader->pipeline);
    batch.boundCompute = shader->pipeline;
  }
  PushDescriptors(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, shader->layout);
  vkCmdDispatch(cmd, x, y, z);
}

// Records a write of the texture and clears one mip level across array layers 0 to ArraySize,
// whatever slice range the view itself covers.
void ImmediateContext::ClearColor(Texture* texture, uint32_t mip, const VkClearColorValue& value) {
  CommandRecord record = Record();
  if (!record) return;
  record.Writes(texture).Retain(texture);
  VkCommandBuffer cmd = record.Commit();
  // Zero is all zero bytes in every format, and a copy moves whole rows.
  static constexpr VkClearColorValue kZero{};
  // memcmp compares raw bytes, so a float -0.0 is not all zero bytes and takes
  // vkCmdClearColorImage. When RecordZeroCopy returns false, the ordinary clear is recorded
  // instead.
  if (std::memcmp(&value, &kZero, sizeof value) == 0 && texture->RecordZeroCopy(cmd, mip, 1)) return;
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, 0, texture->Desc().ArraySize};
  vkCmdClearColorImage(cmd, texture->Image(), VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
}

void ImmediateContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  auto* v = static_cast<RenderTargetView*>(view);
  if (!Usable()) return;
  // ClearValueFor turns the four floats into a clear value for the view's format before the shared
  // ClearColor path.
  if (!v || !color) return ReportIgnored("ID3D11DeviceContext::ClearRenderTargetView", !v ? "no view" : "no colour");
  ClearColor(v->GetTexture(), v->Mip(), ClearValueFor(v->Format(), color));
}

void ImmediateContext::ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]) {
  auto* v = static_cast<UnorderedAccessView*>(view);
  if (!Usable()) return;
  if (!v || !values)
    return ReportIgnored("ID3D11DeviceContext::ClearUnorderedAccessViewFloat", !v ? "no view" : "no values");
  ClearColor(v->GetTexture(), v->Mip(), ClearValueFor(v->Format(), values));
}

// Requires a view and at least one of the two flags. When the stencil flag names a format without
// stencil, only depth is cleared, and the call is refused only if nothing remains.
void ImmediateContext::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, BYTE stencil) {
  constexpr const char* kCall = "ID3D11DeviceContext::ClearDepthStencilView";
  auto* v = static_cast<DepthStencilView*>(view);
  if (!Usable()) return;
  if (!v) return ReportIgnored(kCall, "no view");
  if (!(flags & (D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL)))
    return ReportIgnored(kCall, "the flags name neither depth nor stencil");
  VkImageAspectFlags aspect = 0;
  if (flags & D3D11_CLEAR_DEPTH) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  // A format without stencil has nothing to clear there; its depth still is.
  if ((flags & D3D11_CLEAR_STENCIL) && HasStencil(v->VkFormatOf())) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  if (!aspect) return ReportIgnored(kCall, "only stencil is to be cleared and the format has none");
  Texture* t = v->GetTexture();
  CommandRecord record = Record();
  if (!record) return;
  record.Writes(t).Retain(t);
  // Depth is clamped into the range 0 to 1, so a depth of 1.5 clears to 1.0. The stencil byte is
  // used as given.
  VkClearDepthStencilValue value{std::clamp(depth, 0.0f, 1.0f), stencil};
  // Only the view's mip and array layer 0 are cleared.
  VkImageSubresourceRange range{aspect, v->Mip(), 1, 0, 1};
  vkCmdClearDepthStencilImage(record.Commit(), t->Image(), VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
}

// Copies between textures and staging textures, whole subresources or a box;
// a box reaching past either texture is clipped to it.
void ImmediateContext::CopyTextureRegion(const char* call, Texture* dst, uint32_t dstSub, uint32_t x, uint32_t y,
                                         Texture* src, uint32_t srcSub, const D3D11_BOX* box) {
  // Formats are compared only by block bytes and block size, not by identity. Any two formats with
  // the same texel size copy raw bytes into each other.
  const FormatInfo& f = src->Format();
  if (dst->Format().blockBytes != f.blockBytes || dst->Format().blockSize != f.blockSize)
    return ReportIgnored(call, "source and destination formats differ in texel size");
  if (dstSub >= dst->Subresources() || srcSub >= src->Subresources()) return ReportIgnored(call, "no such subresource");
  // A subresource index is mip + layer * MipLevels. For example, with MipLevels 3, subresource 4
  // is mip 1 of layer 1.
  uint32_t srcMip = srcSub % src->Desc().MipLevels, srcLayer = srcSub / src->Desc().MipLevels;
  uint32_t dstMip = dstSub % dst->Desc().MipLevels, dstLayer = dstSub / dst->Desc().MipLevels;
  uint32_t left = 0, top = 0, right = src->MipWidth(srcMip), bottom = src->MipHeight(srcMip);
  if (HasDepth(box)) return ReportIgnored(call, "a 2D texture has no depth range but 0 to 1");
  if (box) {
    left = box->left;
    top = box->top;
    // Only right and bottom are clipped to the source mip. Left and top are checked on the next
    // lines.
    right = std::min(box->right, right);
    bottom = std::min(box->bottom, bottom);
  }
  // An empty box, judged before clipping, returns silently. A non-empty box that clipping empties
  // is reported on the next line. For example, a 64-wide source with box left 70, right 80 clips
  // right to 64, and 70 >= 64 is reported.
  if (box && (box->left >= box->right || box->top >= box->bottom)) return;  // an empty box copies nothing
  if (left >= right || top >= bottom) return ReportIgnored(call, "the box lies outside the source");
  // The width is clipped to the room right of x in the destination mip, or 0 when x lies past it.
  // For example, a destination width of 32, x 24 and a 16-texel span give w 8.
  uint32_t w = std::min(right - left, dst->MipWidth(dstMip) > x ? dst->MipWidth(dstMip) - x : 0);
  uint32_t h = std::min(bottom - top, dst->MipHeight(dstMip) > y ? dst->MipHeight(dstMip) - y : 0);
  if (w == 0 || h == 0)
    return ReportIgnored(
        call, "the position lies outside the destination of " + Size(dst->MipWidth(dstMip), dst->MipHeight(dstMip)));
  // ORing the four offsets tests them in one step for a power-of-two block size such as 4. Any
  // value with its low bits set leaves a remainder.
  if (f.blockSize > 1 && ((left | top | x | y) % f.blockSize))
    return ReportIgnored(call, "a compressed copy must start on a block boundary");

  CommandRecord record = Record();
  if (!record) return;
  // Registers src as read and dst as written for the hazard tracker before Commit, so the tracker
  // can place any barrier this copy needs.
  record.Reads(src).Writes(dst).Retain(src).Retain(dst);
  VkCommandBuffer cmd = record.Commit();
  // Three paths follow: image to image, staging to staging as buffer copies, and mixed as
  // buffer-image copies. Staging textures are stored in a buffer (Staging().buffer), not an image.
  // Every image is named in VK_IMAGE_LAYOUT_GENERAL.
  if (!src->IsStaging() && !dst->IsStaging()) {
    VkImageCopy c{};
    c.srcSubresource = {src->Aspect(), srcMip, srcLayer, 1};
    c.srcOffset = {int32_t(left), int32_t(top), 0};
    c.dstSubresource = {dst->Aspect(), dstMip, dstLayer, 1};
    c.dstOffset = {int32_t(x), int32_t(y), 0};
    c.extent = {w, h, 1};
    vkCmdCopyImage(cmd, src->Image(), VK_IMAGE_LAYOUT_GENERAL, dst->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  } else if (dst->IsStaging() && src->IsStaging()) {
    // Each block row becomes its own VkBufferCopy because the two staging textures may have
    // different row pitches. For example, with blockSize 4 and top 8, the first source row starts
    // two row pitches into the subresource.
    uint32_t rowBytes = RowBytes(f, w);
    std::vector<VkBufferCopy> rows;
    for (uint32_t r = 0; r < BlockRows(f, h); ++r) {
      rows.push_back(
          {src->SubresourceOffset(srcSub) + VkDeviceSize(top / f.blockSize + r) * src->RowPitch(srcMip) +
               RowBytes(f, left),
           dst->SubresourceOffset(dstSub) + VkDeviceSize(y / f.blockSize + r) * dst->RowPitch(dstMip) + RowBytes(f, x),
           rowBytes});
    }
    vkCmdCopyBuffer(cmd, src->Staging().buffer, dst->Staging().buffer, uint32_t(rows.size()), rows.data());
  } else {
    // In the mixed path, bx and by locate the copy in the staging side. They are the destination
    // position when staging is the destination, and the box origin when it is the source.
    Texture* staging = dst->IsStaging() ? dst : src;
    Texture* image = dst->IsStaging() ? src : dst;
    uint32_t stagingSub = dst->IsStaging() ? dstSub : srcSub;
    uint32_t stagingMip = stagingSub % staging->Desc().MipLevels;
    uint32_t bx = dst->IsStaging() ? x : left, by = dst->IsStaging() ? y : top;  // texel in the staging buffer
    VkBufferImageCopy c{};
    c.bufferOffset = staging->SubresourceOffset(stagingSub) +
                     VkDeviceSize(by / f.blockSize) * staging->RowPitch(stagingMip) + RowBytes(f, bx);
    // The rows are addressed with the staging mip's full width and height as the buffer's row
    // length and image height.
    c.bufferRowLength = staging->MipWidth(stagingMip);
    c.bufferImageHeight = staging->MipHeight(stagingMip);
    uint32_t imageSub = dst->IsStaging() ? srcSub : dstSub;
    c.imageSubresource = {image->Aspect(), imageSub % image->Desc().MipLevels, imageSub / image->Desc().MipLevels, 1};
    c.imageOffset =
        dst->IsStaging() ? VkOffset3D{int32_t(left), int32_t(top), 0} : VkOffset3D{int32_t(x), int32_t(y), 0};
    c.imageExtent = {w, h, 1};
    // For a combined depth-stencil image, only the depth aspect is named, so this path moves no
    // stencil data.
    if (image->Aspect() == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
      c.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;  // one aspect per buffer copy
    if (dst->IsStaging()) {
      vkCmdCopyImageToBuffer(cmd, image->Image(), VK_IMAGE_LAYOUT_GENERAL, staging->Staging().buffer, 1, &c);
    } else {
      vkCmdCopyBufferToImage(cmd, staging->Staging().buffer, image->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &c);
    }
  }
}

// Bytes [left, right) of `src` to `x` in `dst`, clipped to `dst`. Constant
// buffers live in their shadows; other buffers are copied on the GPU.
void ImmediateContext::CopyBufferRegion(const char* call, Buffer* dst, UINT x, Buffer* src, UINT left, UINT right) {
  if (dst->IsConstant() != src->IsConstant())
    return ReportIgnored(call, "a constant buffer and a buffer of another kind do not copy into each other");
  // Callers keep x below ByteWidth (CopySubresourceRegion checks it, CopyResource passes 0), so
  // this subtraction does not wrap. For example, a 256-byte destination, x 200 and a 100-byte span
  // copy 56 bytes.
  UINT size = std::min(right - left, dst->Desc().ByteWidth - x);
  if (dst->IsConstant()) {
    // Constant buffers are copied at once on the CPU between shadows. memmove tolerates overlap
    // when CopySubresourceRegion names one buffer as both source and destination. The version bump
    // makes later uses take the new contents.
    std::memmove(dst->Shadow().data() + x, src->Shadow().data() + left, size);
    ++dst->version;
    return;
  }
  CommandRecord record = Record();
  if (!record) return;
  record.Reads(src).Writes(dst).Retain(src).Retain(dst);
  VkBufferCopy c{left, x, size};
  vkCmdCopyBuffer(record.Commit(), src->Allocation().buffer, dst->Allocation().buffer, 1, &c);
}

void ImmediateContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
  constexpr const char* kCall = "ID3D11DeviceContext::CopyResource";
  if (!Usable()) return;
  if (!destination || !source) return ReportIgnored(kCall, !destination ? "no destination" : "no source");
  if (destination == source) return ReportIgnored(kCall, "source and destination are the same resource");
  Texture* dt = AsTexture(destination);
  Texture* st = AsTexture(source);
  if (dt && st) {
    const auto &a = dt->Desc(), &b = st->Desc();
    if (a.Width != b.Width || a.Height != b.Height || a.MipLevels != b.MipLevels || a.ArraySize != b.ArraySize)
      return ReportIgnored(kCall, "the textures differ in size, mip levels or array size (" + Size(b.Width, b.Height) +
                                      " into " + Size(a.Width, a.Height) + ")");
    // Formats are not compared here. A texel-size mismatch is reported by CopyTextureRegion once
    // for every subresource.
    for (uint32_t s = 0; s < dt->Subresources(); ++s) CopyTextureRegion(kCall, dt, s, 0, 0, st, s, nullptr);
    return;
  }
  Buffer* db = AsBuffer(destination);
  Buffer* sb = AsBuffer(source);
  if (!db || !sb) return ReportIgnored(kCall, "a texture and a buffer do not copy into each other");
  if (db->Desc().ByteWidth != sb->Desc().ByteWidth) return ReportIgnored(kCall, "the buffers differ in size");
  // Sizes are equal, so the whole source range goes to offset 0.
  CopyBufferRegion(kCall, db, 0, sb, 0, sb->Desc().ByteWidth);
}

void ImmediateContext::CopySubresourceRegion(ID3D11Resource* destination, UINT dstSub, UINT x, UINT y, UINT z,
                                             ID3D11Resource* source, UINT srcSub, const D3D11_BOX* box) {
  constexpr const char* kCall = "ID3D11DeviceContext::CopySubresourceRegion";
  if (!Usable()) return;
  if (!destination || !source) return ReportIgnored(kCall, !destination ? "no destination" : "no source");
  // Any nonzero z is refused before the resource kinds are examined, for buffers as well as
  // textures.
  if (z != 0) return ReportIgnored(kCall, "a 2D texture has no depth position but 0");
  Texture* dt = AsTexture(destination);
  Texture* st = AsTexture(source);
  if (dt && st) return CopyTextureRegion(kCall, dt, dstSub, x, y, st, srcSub, box);
  Buffer* db = AsBuffer(destination);
  Buffer* sb = AsBuffer(source);
  if (!db || !sb) return ReportIgnored(kCall, "a texture and a buffer do not copy into each other");
  if (dstSub || srcSub) return ReportIgnored(kCall, "a buffer has subresource 0 only");
  UINT left = box ? box->left : 0, right = box ? std::min(box->right, sb->Desc().ByteWidth) : sb->Desc().ByteWidth;
  // An empty box, judged before clipping right to the source width, returns silently.
  if (box && box->left >= box->right) return;  // an empty box copies nothing
  if (left >= right) return ReportIgnored(kCall, "the box lies outside the source");
  // This check is what keeps ByteWidth - x from wrapping in CopyBufferRegion.
  if (x >= db->Desc().ByteWidth) return ReportIgnored(kCall, "the position lies outside the destination");
  CopyBufferRegion(kCall, db, x, sb, left, right);
}

void ImmediateContext::UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                                         const void* data, UINT rowPitch, UINT) {
  constexpr const char* kCall = "ID3D11DeviceContext::UpdateSubresource";
  if (!destination || !data) return ReportIgnored(kCall, !destination ? "no destination" : "no data");
  if (Buffer* b = AsBuffer(destination)) {
    UINT width = b->Desc().ByteWidth;
    // right is clipped to the buffer, and the data is read from its start. For example, a 64-byte
    // buffer with box 48 to 100 writes 16 bytes.
    UINT left = box ? box->left : 0, right = box ? std::min(box->right, width) : width;
    if (subresource != 0) return ReportIgnored(kCall, "a buffer has subresource 0 only");
    if (box && box->left >= box->right) return;  // an empty box writes nothing
    if (left >= right) return ReportIgnored(kCall, "the box lies outside the buffer");
    if (b->IsConstant()) {
      // Later commands see the new contents, earlier ones already copied theirs.
      std::memcpy(b->Shadow().data() + left, data, right - left);
      ++b->version;
      return;
    }
    // Usable is checked only on the paths that record GPU commands. The constant-buffer shadow
    // write above needs no record.
    if (!Usable()) return;
    if (b->Desc().Usage == D3D11_USAGE_STAGING) return ReportIgnored(kCall, "a staging buffer is written through Map");
    CommandRecord record = Record();
    if (!record) return;
    // The bytes are staged in an upload span aligned to 16 bytes, then copied to the buffer on the
    // GPU. A span without data leaves the call doing nothing.
    HostSpan span = record.Upload(right - left, 16);
    if (!span.data) return;
    std::memcpy(span.data, data, right - left);
    record.Writes(b).Retain(b);
    VkBufferCopy c{span.offset, left, right - left};
    vkCmdCopyBuffer(record.Commit(), span.buffer, b->Allocation().buffer, 1, &c);
    return;
  }
  Texture* t = AsTexture(destination);
  if (!Usable()) return;
  if (t->IsStaging()) return ReportIgnored(kCall, "a staging texture is written through Map");
  if (subresource >= t->Subresources()) return ReportIgnored(kCall, "no such subresource");
  if (HasDepth(box)) return ReportIgnored(kCall, "a 2D texture has no depth range but 0 to 1");
  const FormatInfo& f = t->Format();
  uint32_t mip = subresource % t->Desc().MipLevels, layer = subresource / t->Desc().MipLevels;
  uint32_t left = 0, top = 0, right = t->MipWidth(mip), bottom = t->MipHeight(mip);
  if (box) {
    left = box->left;
    top = box->top;
    right = std::min(box->right, right);
    bottom = std::min(box->bottom, bottom);
  }
  if (box && (box->left >= box->right || box->top >= box->bottom)) return;  // an empty box writes nothing
  if (left >= right || top >= bottom) return ReportIgnored(kCall, "the box lies outside the texture");
  uint32_t rowBytes = RowBytes(f, right - left), rows = BlockRows(f, bottom - top);
  // A row pitch of 0 means the rows are packed tightly.
  uint32_t pitch = rowPitch ? rowPitch : rowBytes;
  if (pitch < rowBytes)
    return ReportIgnored(kCall, "the row pitch of " + std::to_string(pitch) + " bytes is less than a row of " +
                                    std::to_string(rowBytes));
  CommandRecord record = Record();
  if (!record) return;
  HostSpan span = record.Upload(VkDeviceSize(rowBytes) * rows, 16);
  if (!span.data) return;
  const auto* src = static_cast<const uint8_t*>(data);
  // Tight rows copy in one memcpy. Otherwise each row is repacked: with a pitch of 64 and rowBytes
  // 40, 40 of every 64 source bytes are taken. The span is always tight, matching the zero
  // bufferRowLength below.
  if (pitch == rowBytes) {
    std::memcpy(span.data, src, size_t(rowBytes) * rows);
  } else {
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(span.data + size_t(r) * rowBytes, src + size_t(r) * pitch, rowBytes);
  }
  record.Writes(t).Retain(t);
  VkBufferImageCopy c{};
  c.bufferOffset = span.offset;
  // The stencil bit is removed, so a depth-stencil texture receives only depth. Leaving
  // bufferRowLength and bufferImageHeight at zero tells Vulkan the buffer rows are tightly packed.
  c.imageSubresource = {t->Aspect() & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT), mip, layer, 1};
  c.imageOffset = {int32_t(left), int32_t(top), 0};
  c.imageExtent = {right - left, bottom - top, 1};
  vkCmdCopyBufferToImage(record.Commit(), span.buffer, t->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &c);
}

HRESULT ImmediateContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                              D3D11_MAPPED_SUBRESOURCE* mapped) {
  if (!resource || !mapped) return E_INVALIDARG;
  *mapped = {};
  Tracked* tracked = nullptr;
  uint8_t* base = nullptr;
  UINT rowPitch = 0, depthPitch = 0, cpu = 0;
  if (Buffer* b = AsBuffer(resource)) {
    if (subresource != 0) return E_INVALIDARG;
    if (b->IsConstant()) {
      // Dynamic constant buffers map their shadow: each use copies it, so discarding is free.
      if (b->Desc().Usage != D3D11_USAGE_DYNAMIC || (type != D3D11_MAP_WRITE_DISCARD && type != D3D11_MAP_WRITE))
        return E_INVALIDARG;
      ++b->version;
      mapped->pData = b->Shadow().data();
      mapped->RowPitch = mapped->DepthPitch = b->Desc().ByteWidth;
      return S_OK;
    }
    // Other buffers map only when they are staging, using their persistently mapped allocation.
    if (b->Desc().Usage != D3D11_USAGE_STAGING) return E_INVALIDARG;
    tracked = b;
    base = b->Allocation().mapped;
    rowPitch = depthPitch = b->Desc().ByteWidth;
    cpu = b->Desc().CPUAccessFlags;
  } else if (Texture* t = AsTexture(resource)) {
    if (!t->IsStaging() || subresource >= t->Subresources()) return E_INVALIDARG;
    uint32_t mip = subresource % t->Desc().MipLevels;
    tracked = t;
    base = t->Staging().mapped + t->SubresourceOffset(subresource);
    rowPitch = t->RowPitch(mip);
    // The depth pitch is the row pitch times the block rows of the mip.
    depthPitch = rowPitch * BlockRows(t->Format(), t->MipHeight(mip));
    cpu = t->Desc().CPUAccessFlags;
  } else {
    return E_INVALIDARG;
  }
  bool wantsRead = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
  // Every type except READ writes, so WRITE_NO_OVERWRITE and WRITE_DISCARD need CPU write access.
  // For example, READ on a write-only staging resource returns E_INVALIDARG.
  bool wantsWrite = type != D3D11_MAP_READ;
  if ((wantsRead && !(cpu & D3D11_CPU_ACCESS_READ)) || (wantsWrite && !(cpu & D3D11_CPU_ACCESS_WRITE)))
    return E_INVALIDARG;
  // Wait for the GPU work that uses the resource.
  uint64_t serial = tracked->batchSerial;
  if (batches_.Pending(serial)) {
    // A batch still being recorded is submitted first, even under DO_NOT_WAIT, so a later retry
    // can find the work finished.
    if (batches_.Recording(serial)) batches_.Submit(false);
    if (flags & D3D11_MAP_FLAG_DO_NOT_WAIT)
      return core_->removed ? DXGI_ERROR_DEVICE_REMOVED : DXGI_ERROR_WAS_STILL_DRAWING;
    batches_.WaitFor(serial);
  }
  // This check is repeated after the wait because a failure while waiting can remove the device.
  if (core_->removed) return DXGI_ERROR_DEVICE_REMOVED;
  mapped->pData = base;
  mapped->RowPitch = rowPitch;
  mapped->DepthPitch = depthPitch;
  return S_OK;
}

// Map keeps no record of what is mapped, so Unmap neither checks its arguments nor releases
// anything.
void ImmediateContext::Unmap(ID3D11Resource*, UINT) {
  // Host-visible memory is coherent; writes reach the GPU with the next submission.
}

}  // namespace d3d11vk
