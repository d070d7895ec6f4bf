// The layer's device children: resources, views, shaders and states.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d11/Dxgi.h"
#include "platform/d3d11/vulkan/ComObject.h"
#include "platform/d3d11/vulkan/Formats.h"
#include "platform/d3d11/vulkan/VulkanCore.h"

namespace d3d11vk {

using Microsoft::WRL::ComPtr;

// What the immediate context records per object: the batch that last retained
// it and the barrier epochs of its last read and write.
struct Tracked {
  uint64_t batchSerial = 0;
  uint64_t readEpoch = 0;
  uint64_t writeEpoch = 0;
  // Set while a new object's contents are still to be zeroed: the first command
  // that uses it records this first (CommandRecord), so creation need not wait
  // for the device.
  void (*recordZero)(Tracked*, VkCommandBuffer) = nullptr;
};

// Finds the COM device that owns a core while that device is alive.
ID3D11Device* OwnerOf(const DeviceCore& core);

template <class Derived, class Answered, class... Bases>
class DeviceChild : public ComObject<Derived, Answered, Bases...>, public Tracked {
 public:
  explicit DeviceChild(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  void GetDevice(ID3D11Device** device) override {
    if (!device) return;
    *device = OwnerOf(*core_);
  }
  DeviceCore& Core() const { return *core_; }

 protected:
  std::shared_ptr<DeviceCore> core_;
};

// A 2D texture: one VkImage kept in VK_IMAGE_LAYOUT_GENERAL, or, for staging
// textures, a host-visible buffer holding the subresources tightly packed.
class Texture final : public DeviceChild<Texture,
                                         InterfaceList<ID3D11DeviceChild, ID3D11Resource, ID3D11Texture2D, IDXGIObject,
                                                       IDXGIDeviceSubObject, IDXGISurface>,
                                         ID3D11Texture2D, IDXGISurface> {
 public:
  // With `takeReleased`, a texture zeroed at its first use may take over the
  // memory of a released texture that only a batch still holds (the device's
  // own textures, used outside the context's commands, do not).
  static HRESULT Create(const std::shared_ptr<DeviceCore>& core, const D3D11_TEXTURE2D_DESC* desc,
                        const D3D11_SUBRESOURCE_DATA* initial, Texture** out, bool takeReleased = false);
  explicit Texture(std::shared_ptr<DeviceCore> core) : DeviceChild(std::move(core)) {}
  ~Texture() override;

  void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }
  using DeviceChild::GetDevice;
  HRESULT GetDevice(REFIID riid, void** device) override;
  HRESULT GetParent(REFIID riid, void** parent) override { return GetDevice(riid, parent); }

  bool IsStaging() const { return desc_.Usage == D3D11_USAGE_STAGING; }
  uint32_t Subresources() const { return desc_.MipLevels * desc_.ArraySize; }
  uint32_t MipWidth(uint32_t mip) const { return std::max(1u, desc_.Width >> mip); }
  uint32_t MipHeight(uint32_t mip) const { return std::max(1u, desc_.Height >> mip); }
  uint32_t RowPitch(uint32_t mip) const { return RowBytes(*format_, MipWidth(mip)); }
  // Offset of a subresource in the staging buffer (also the layout of upload buffers).
  VkDeviceSize SubresourceOffset(uint32_t subresource) const { return offsets_[subresource]; }
  VkDeviceSize PackedSize() const { return offsets_.back(); }

  const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
  const FormatInfo& Format() const { return *format_; }
  VkFormat VkFormatOf() const { return vkFormat_; }
  VkImage Image() const { return image_; }
  const BufferAllocation& Staging() const { return staging_; }
  VkImageAspectFlags Aspect() const { return AspectOf(vkFormat_); }
  // Records the zeroing of mips [firstMip, firstMip + mips) of every layer as
  // copies from the device's zero buffer (in the GENERAL layout); false, with
  // nothing recorded, for depth formats and rows longer than that buffer.
  bool RecordZeroCopy(VkCommandBuffer cmd, uint32_t firstMip, uint32_t mips) const;

 private:
  HRESULT Initialize(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial, bool takeReleased);
  // Under the core's retainMutex: moves the memory of a released texture of
  // this size and type, held by batches alone, to this one, which becomes its
  // borrower. That texture's own lender, to let go outside the mutex, lands
  // in `settled`.
  bool TakeReleasedMemory(ComPtr<Texture>* settled);
  HRESULT Upload(const D3D11_SUBRESOURCE_DATA* initial);
  void Transition(VkCommandBuffer cmd, bool fromUndefined) const;
  static void RecordZero(Tracked* self, VkCommandBuffer cmd);

  D3D11_TEXTURE2D_DESC desc_{};
  const FormatInfo* format_ = nullptr;
  VkFormat vkFormat_ = VK_FORMAT_UNDEFINED;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkDeviceSize memorySize_ = 0;
  uint32_t memoryType_ = 0;
  // The memory was another texture's, whose commands may not have run yet:
  // the zeroing waits for every earlier command.
  bool aliased_ = false;
  // The texture whose memory this one took over. Its commands may still use
  // that memory, so the memory goes back to it when this one goes unused by
  // any later command, and reaches the device's pool only once no batch
  // holds the lender either.
  ComPtr<Texture> lender_;
  BufferAllocation staging_;
  std::vector<VkDeviceSize> offsets_;  // one per subresource, plus the total
};

// Constant buffers live in a CPU shadow copied into the batch at each use;
// vertex, index and staging buffers are VkBuffers.
class Buffer final
    : public DeviceChild<Buffer, InterfaceList<ID3D11DeviceChild, ID3D11Resource, ID3D11Buffer>, ID3D11Buffer> {
 public:
  static HRESULT Create(const std::shared_ptr<DeviceCore>& core, const D3D11_BUFFER_DESC* desc,
                        const D3D11_SUBRESOURCE_DATA* initial, Buffer** out);
  explicit Buffer(std::shared_ptr<DeviceCore> core) : DeviceChild(std::move(core)) {}
  ~Buffer() override;

  void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_BUFFER; }
  void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }

  const D3D11_BUFFER_DESC& Desc() const { return desc_; }
  bool IsConstant() const { return (desc_.BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0; }
  std::vector<uint8_t>& Shadow() { return shadow_; }
  const BufferAllocation& Allocation() const { return allocation_; }

  // Where the shadow was last copied into a batch's ring: reused while unchanged.
  uint64_t version = 1;
  uint64_t ringBatch = 0;
  uint64_t ringVersion = 0;
  VkBuffer ringBuffer = VK_NULL_HANDLE;
  VkDeviceSize ringOffset = 0;

 private:
  static void RecordZero(Tracked* self, VkCommandBuffer cmd);

  D3D11_BUFFER_DESC desc_{};
  std::vector<uint8_t> shadow_;
  BufferAllocation allocation_;
};

// One VkImageView over one mip of a texture.
template <class Derived, class Interface, class Desc>
class TextureView : public DeviceChild<Derived, InterfaceList<ID3D11DeviceChild, ID3D11View, Interface>, Interface> {
 public:
  using Base = DeviceChild<Derived, InterfaceList<ID3D11DeviceChild, ID3D11View, Interface>, Interface>;
  TextureView(std::shared_ptr<DeviceCore> core, Texture* texture, const Desc& desc, VkImageView view,
              const FormatInfo* format, VkFormat vkFormat, uint32_t mip)
      : Base(std::move(core)),
        texture_(texture),
        desc_(desc),
        view_(view),
        format_(format),
        vkFormat_(vkFormat),
        mip_(mip) {}
  ~TextureView() override { vkDestroyImageView(this->Core().device, view_, nullptr); }
  void GetResource(ID3D11Resource** resource) override {
    if (!resource) return;
    *resource = texture_.Get();
    texture_->AddRef();
  }
  void GetDesc(Desc* desc) override { *desc = desc_; }

  Texture* GetTexture() const { return texture_.Get(); }
  VkImageView View() const { return view_; }
  const FormatInfo& Format() const { return *format_; }
  VkFormat VkFormatOf() const { return vkFormat_; }
  uint32_t Mip() const { return mip_; }
  uint32_t Width() const { return texture_->MipWidth(mip_); }
  uint32_t Height() const { return texture_->MipHeight(mip_); }

 private:
  ComPtr<Texture> texture_;
  Desc desc_;
  VkImageView view_;
  const FormatInfo* format_;
  VkFormat vkFormat_;
  uint32_t mip_;
};

class ShaderResourceView final
    : public TextureView<ShaderResourceView, ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC> {
  using TextureView::TextureView;
};
class UnorderedAccessView final
    : public TextureView<UnorderedAccessView, ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC> {
  using TextureView::TextureView;
};
class RenderTargetView final
    : public TextureView<RenderTargetView, ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC> {
  using TextureView::TextureView;
};
class DepthStencilView final
    : public TextureView<DepthStencilView, ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC> {
  using TextureView::TextureView;
};

// Creates a view of `resource` (a texture) for `usage`; the view's format is
// `format`, or the texture's when it is DXGI_FORMAT_UNKNOWN.
template <class View, class Desc>
HRESULT CreateTextureView(const std::shared_ptr<DeviceCore>& core, ID3D11Resource* resource, const Desc* desc,
                          UINT requiredBind, View** out);

// ---- shaders ---------------------------------------------------------------

enum class SlotKind : uint32_t { ConstantBuffer = 0, ShaderResource = 1, Sampler = 2, UnorderedAccess = 3 };

struct ShaderBinding {
  uint32_t binding;
  SlotKind kind;
  uint32_t slot;
  VkDescriptorType type;
  uint32_t uniformSize;  // declared size of a uniform block
};
struct VertexInput {
  std::string name;
  uint32_t location;
};
struct ShaderInfo {
  VkShaderStageFlagBits stage;
  uint32_t stageBase;
  std::vector<ShaderBinding> bindings;
  std::vector<VertexInput> inputs;
};

// Reads the bindings and vertex inputs of SPIR-V; E_INVALIDARG when the bytes
// are no valid module of the expected stage or use a binding outside the stage's range.
HRESULT ReflectShader(const void* code, size_t length, VkShaderStageFlagBits stage, ShaderInfo* info);

uint64_t NextSerial();

template <class Derived, class Interface>
class Shader : public DeviceChild<Derived, InterfaceList<ID3D11DeviceChild, Interface>, Interface> {
 public:
  using Base = DeviceChild<Derived, InterfaceList<ID3D11DeviceChild, Interface>, Interface>;
  explicit Shader(std::shared_ptr<DeviceCore> core) : Base(std::move(core)) {}
  ~Shader() override {
    if (module) vkDestroyShaderModule(this->Core().device, module, nullptr);
  }
  ShaderInfo info;
  VkShaderModule module = VK_NULL_HANDLE;
  uint64_t serial = NextSerial();  // pipeline-cache key; never reused
};

class VertexShader final : public Shader<VertexShader, ID3D11VertexShader> {
  using Shader::Shader;
};
class GeometryShader final : public Shader<GeometryShader, ID3D11GeometryShader> {
  using Shader::Shader;
};
class PixelShader final : public Shader<PixelShader, ID3D11PixelShader> {
  using Shader::Shader;
};
class ComputeShader final : public Shader<ComputeShader, ID3D11ComputeShader> {
 public:
  using Shader::Shader;
  ~ComputeShader() override;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// Creates a shader object of the given kind from SPIR-V (compute shaders get their pipeline).
template <class T>
HRESULT CreateShader(const std::shared_ptr<DeviceCore>& core, const void* code, SIZE_T length,
                     VkShaderStageFlagBits stage, T** out);

// A push-descriptor set layout for `bindings` with the given stages; also the pipeline layout.
VkResult CreatePushLayout(DeviceCore& core,
                          const std::vector<std::pair<const ShaderBinding*, VkShaderStageFlags>>& bindings,
                          VkDescriptorSetLayout* setLayout, VkPipelineLayout* layout);

// ---- states and input layout ----------------------------------------------

class InputLayout final
    : public DeviceChild<InputLayout, InterfaceList<ID3D11DeviceChild, ID3D11InputLayout>, ID3D11InputLayout> {
 public:
  using DeviceChild::DeviceChild;
  struct Element {
    std::string name;  // semantic name and index, upper case, e.g. TEXCOORD0
    VkFormat format;
    uint32_t slot;
    uint32_t offset;
    bool perInstance;
  };
  std::vector<Element> elements;
  uint64_t serial = NextSerial();
};

class RasterizerState final
    : public DeviceChild<RasterizerState, InterfaceList<ID3D11DeviceChild, ID3D11RasterizerState>,
                         ID3D11RasterizerState> {
 public:
  RasterizerState(std::shared_ptr<DeviceCore> core, const D3D11_RASTERIZER_DESC& d)
      : DeviceChild(std::move(core)), desc(d) {}
  void GetDesc(D3D11_RASTERIZER_DESC* d) override { *d = desc; }
  D3D11_RASTERIZER_DESC desc;
  uint64_t serial = NextSerial();
};

class DepthStencilState final
    : public DeviceChild<DepthStencilState, InterfaceList<ID3D11DeviceChild, ID3D11DepthStencilState>,
                         ID3D11DepthStencilState> {
 public:
  DepthStencilState(std::shared_ptr<DeviceCore> core, const D3D11_DEPTH_STENCIL_DESC& d)
      : DeviceChild(std::move(core)), desc(d) {}
  void GetDesc(D3D11_DEPTH_STENCIL_DESC* d) override { *d = desc; }
  D3D11_DEPTH_STENCIL_DESC desc;
  uint64_t serial = NextSerial();
};

class SamplerState final
    : public DeviceChild<SamplerState, InterfaceList<ID3D11DeviceChild, ID3D11SamplerState>, ID3D11SamplerState> {
 public:
  SamplerState(std::shared_ptr<DeviceCore> core, const D3D11_SAMPLER_DESC& d, VkSampler s)
      : DeviceChild(std::move(core)), desc(d), sampler(s) {}
  ~SamplerState() override { vkDestroySampler(Core().device, sampler, nullptr); }
  void GetDesc(D3D11_SAMPLER_DESC* d) override { *d = desc; }
  D3D11_SAMPLER_DESC desc;
  VkSampler sampler;
};

// Resolves a resource pointer to the layer's object (every resource is one of ours).
inline Texture* AsTexture(ID3D11Resource* r) {
  if (!r) return nullptr;
  D3D11_RESOURCE_DIMENSION d;
  r->GetType(&d);
  return d == D3D11_RESOURCE_DIMENSION_TEXTURE2D ? static_cast<Texture*>(static_cast<ID3D11Texture2D*>(r)) : nullptr;
}
inline Buffer* AsBuffer(ID3D11Resource* r) {
  if (!r) return nullptr;
  D3D11_RESOURCE_DIMENSION d;
  r->GetType(&d);
  return d == D3D11_RESOURCE_DIMENSION_BUFFER ? static_cast<Buffer*>(static_cast<ID3D11Buffer*>(r)) : nullptr;
}

}  // namespace d3d11vk
