/*
 * Implements the device's creation calls and the D3D11CreateDevice entry point over a DeviceCore
 * that is shared with every object created. Most creation calls follow one pattern: clear the out
 * pointer, refuse with DXGI_ERROR_DEVICE_REMOVED once the core is removed, then validate or
 * translate the D3D11 description and build the object. HandOver gives a new object's only
 * reference to the caller, or releases it when no out pointer was given. Destruction callbacks run
 * when the device is destroyed, before its immediate context is freed. Buffer and texture creation
 * time is summed by a scoped timer.
 */
#include "platform/d3d11/vulkan/Device.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/d3d11/vulkan/DxgiObjects.h"

namespace d3d11vk {
namespace {

// Adds the wall time of a creation call to the device's total.
class CreationTimer {
 public:
  // The start time is taken when the timer is built. The destructor adds the elapsed nanoseconds,
  // so every return path of the creation call is timed, early failures included.
  explicit CreationTimer(std::atomic<uint64_t>& total) : total_(total) {}
  ~CreationTimer() {
    total_ += uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
  }
  CreationTimer(const CreationTimer&) = delete;
  CreationTimer& operator=(const CreationTimer&) = delete;

 private:
  std::atomic<uint64_t>& total_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

// Members are built in declaration order, so core_ already holds the moved core when the context
// receives it.
Device::Device(std::shared_ptr<DeviceCore> core, D3D_FEATURE_LEVEL level)
    : core_(std::move(core)),
      context_(std::make_unique<ImmediateContext>(static_cast<ID3D11Device1&>(*this), core_)),
      level_(level) {
  // Points the core back at this device. The destructor clears the pointer again.
  core_->owner = static_cast<ID3D11Device1*>(this);
}

Device::~Device() {
  // The callbacks are moved out under the lock and called after it is released. A callback may
  // then call Register or Unregister without blocking on the non-recursive mutex.
  std::vector<DestructionCallback> callbacks;
  {
    std::lock_guard lock(callbacksMutex_);
    callbacks.swap(callbacks_);
  }
  for (const DestructionCallback& c : callbacks) c.callback(c.data);
  // The owner pointer is cleared before the context is freed.
  core_->owner = nullptr;
  context_.reset();
}

HRESULT Device::RegisterDestructionCallback(PFN_DESTRUCTION_CALLBACK callback, void* data, UINT* callbackId) {
  // Ids start at 1 and rise by one for each registration.
  if (!callback || !callbackId) return E_INVALIDARG;
  std::lock_guard lock(callbacksMutex_);
  *callbackId = nextCallbackId_++;
  callbacks_.push_back({*callbackId, callback, data});
  return S_OK;
}

HRESULT Device::UnregisterDestructionCallback(UINT callbackId) {
  std::lock_guard lock(callbacksMutex_);
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
    if (it->id == callbackId) {
      callbacks_.erase(it);
      return S_OK;
    }
  }
  // An id that is unknown, or whose callback is already removed, gives DXGI_ERROR_NOT_FOUND.
  return DXGI_ERROR_NOT_FOUND;
}

HRESULT Device::Create(D3D_FEATURE_LEVEL level, Device** out) {
  HRESULT hr;
  std::shared_ptr<DeviceCore> core = DeviceCore::Create(&hr);
  // Every failure code from DeviceCore::Create is reported as DXGI_ERROR_UNSUPPORTED.
  if (!core) return FAILED(hr) ? DXGI_ERROR_UNSUPPORTED : hr;
  *out = new Device(std::move(core), level);
  return S_OK;
}

// The ComPtr drops the reference taken by QueryInterface on return, so the returned pointer
// carries no added reference.
Device* AsDevice(IUnknown* device) {
  if (!device) return nullptr;
  ComPtr<ID3D11Device> d3d;
  if (FAILED(device->QueryInterface(IID_PPV_ARGS(&d3d)))) return nullptr;
  return static_cast<Device*>(d3d.Get());
}

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                             ID3D11Buffer** buffer) {
  const CreationTimer timer(creationNanoseconds_);
  // Cleared first, so the caller sees null on every failure path.
  if (buffer) *buffer = nullptr;
  if (core_->removed) return DXGI_ERROR_DEVICE_REMOVED;
  Buffer* b = nullptr;
  // With no out pointer, the buffer is created with null as its out pointer.
  HRESULT hr = Buffer::Create(core_, desc, initial, buffer ? &b : nullptr);
  if (buffer) *buffer = b;
  return hr;
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                ID3D11Texture2D** texture) {
  const CreationTimer timer(creationNanoseconds_);
  if (texture) *texture = nullptr;
  if (core_->removed) return DXGI_ERROR_DEVICE_REMOVED;
  Texture* t = nullptr;
  HRESULT hr = Texture::Create(core_, desc, initial, texture ? &t : nullptr, true);
  if (texture) *texture = t;
  return hr;
}

namespace {

template <class View, class Desc, class I>
HRESULT MakeView(const std::shared_ptr<DeviceCore>& core, ID3D11Resource* resource, const Desc* desc, UINT bind,
                 I** out) {
  if (out) *out = nullptr;
  if (core->removed) return DXGI_ERROR_DEVICE_REMOVED;
  View* v = nullptr;
  HRESULT hr = CreateTextureView(core, resource, desc, bind, out ? &v : nullptr);
  if (out) *out = v;
  return hr;
}

template <class T, class I>
HRESULT MakeShader(const std::shared_ptr<DeviceCore>& core, const void* code, SIZE_T length,
                   VkShaderStageFlagBits stage, I** out) {
  if (out) *out = nullptr;
  if (core->removed) return DXGI_ERROR_DEVICE_REMOVED;
  T* s = nullptr;
  HRESULT hr = CreateShader(core, code, length, stage, out ? &s : nullptr);
  if (out) *out = s;
  return hr;
}

// Takes over the object's one reference. With no out pointer the object is released and S_FALSE is
// returned, which matches D3D11's convention for validation-only calls.
template <class I, class T>
HRESULT HandOver(T* object, I** out) {
  if (!out) {
    object->Release();
    return S_FALSE;
  }
  *out = object;
  return S_OK;
}

// Clamp falls to the default. Mirror-once becomes plain mirrored repeat unless mirror-clamp is
// allowed.
VkSamplerAddressMode AddressOf(D3D11_TEXTURE_ADDRESS_MODE m, bool mirrorClamp) {
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_WRAP:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case D3D11_TEXTURE_ADDRESS_MIRROR:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_BORDER:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE:
      return mirrorClamp ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
}

// Relies on the address modes running contiguously from WRAP to MIRROR_ONCE.
bool ValidAddress(D3D11_TEXTURE_ADDRESS_MODE m) {
  return m >= D3D11_TEXTURE_ADDRESS_WRAP && m <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
}

// Vulkan has three fixed border colours; take the nearest.
VkBorderColor BorderOf(const FLOAT c[4]) {
  // Example: alpha 0.4 gives transparent black. (0.6, 0.6, 0.4, 1) sums to 1.6 and gives opaque
  // white. (0.2, 0.2, 0.2, 1) gives opaque black.
  if (c[3] < 0.5f) return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  return c[0] + c[1] + c[2] >= 1.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
}

}  // namespace

HRESULT Device::CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* d,
                                         ID3D11ShaderResourceView** v) {
  return MakeView<ShaderResourceView>(core_, r, d, D3D11_BIND_SHADER_RESOURCE, v);
}
HRESULT Device::CreateUnorderedAccessView(ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* d,
                                          ID3D11UnorderedAccessView** v) {
  return MakeView<UnorderedAccessView>(core_, r, d, D3D11_BIND_UNORDERED_ACCESS, v);
}
HRESULT Device::CreateRenderTargetView(ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* d,
                                       ID3D11RenderTargetView** v) {
  return MakeView<RenderTargetView>(core_, r, d, D3D11_BIND_RENDER_TARGET, v);
}
HRESULT Device::CreateDepthStencilView(ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                       ID3D11DepthStencilView** v) {
  return MakeView<DepthStencilView>(core_, r, d, D3D11_BIND_DEPTH_STENCIL, v);
}

HRESULT Device::CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11VertexShader** s) {
  return MakeShader<VertexShader>(core_, code, length, VK_SHADER_STAGE_VERTEX_BIT, s);
}
HRESULT Device::CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11GeometryShader** s) {
  // Without the geometryShader feature, creation fails with E_INVALIDARG and a null out pointer.
  if (!core_->features.geometryShader) {
    if (s) *s = nullptr;
    return E_INVALIDARG;
  }
  return MakeShader<GeometryShader>(core_, code, length, VK_SHADER_STAGE_GEOMETRY_BIT, s);
}
HRESULT Device::CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11PixelShader** s) {
  return MakeShader<PixelShader>(core_, code, length, VK_SHADER_STAGE_FRAGMENT_BIT, s);
}
HRESULT Device::CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11ComputeShader** s) {
  return MakeShader<ComputeShader>(core_, code, length, VK_SHADER_STAGE_COMPUTE_BIT, s);
}

HRESULT Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                  SIZE_T length, ID3D11InputLayout** layout) {
  if (layout) *layout = nullptr;
  if ((count && !elements) || count > 32) return E_INVALIDARG;
  ShaderInfo vs;
  HRESULT hr = ReflectShader(bytecode, length, VK_SHADER_STAGE_VERTEX_BIT, &vs);
  if (FAILED(hr)) return hr;
  auto* object = new InputLayout(core_);
  ComPtr<InputLayout> hold;
  hold.Attach(object);
  // Holds the running end of each input slot, so an element with D3D11_APPEND_ALIGNED_ELEMENT
  // starts where the previous element of its slot ended. Example: a 12-byte element at offset 0 in
  // slot 0, then an appended 8-byte element, gives offset 12 and then 20.
  uint32_t next[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  for (UINT i = 0; i < count; ++i) {
    const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
    const FormatInfo* f = FindFormat(e.Format);
    // Each element needs a semantic name, a known format with blockSize 1 and an input slot below
    // 16. Its format must also support vertex-buffer use on the physical device.
    if (!e.SemanticName || !f || f->blockSize != 1 || e.InputSlot >= 16) return E_INVALIDARG;
    VkFormatProperties props;
    vkGetPhysicalDeviceFormatProperties(core_->physical, f->vk, &props);
    if (!(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)) return E_INVALIDARG;
    // Per-instance elements must step once per instance. Other step rates are rejected.
    if (e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA && e.InstanceDataStepRate != 1) return E_INVALIDARG;
    InputLayout::Element el;
    el.name = e.SemanticName;
    // Names are upper-cased and end with their semantic index. Example: "texcoord" with index 1
    // becomes "TEXCOORD1".
    for (char& ch : el.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    el.name += std::to_string(e.SemanticIndex);
    el.format = f->vk;
    el.slot = e.InputSlot;
    el.offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next[e.InputSlot] : e.AlignedByteOffset;
    el.perInstance = e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA;
    next[e.InputSlot] = el.offset + f->blockBytes;
    object->elements.push_back(el);
  }
  // Every input of the vertex shader must be fed.
  for (const VertexInput& in : vs.inputs) {
    bool fed = false;
    // A shader input is fed by an element of the same name, or by one whose name is the input's
    // name plus "0". Example: input "POSITION" is fed by element "POSITION0".
    for (const auto& el : object->elements) fed |= el.name == in.name || el.name == in.name + "0";
    if (!fed) return E_INVALIDARG;
  }
  // Until now, hold owned the object, so each early return above released it.
  return HandOver(hold.Detach(), layout);
}

HRESULT Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
  if (state) *state = nullptr;
  // Only solid and wireframe fill modes are accepted, and only cull modes from none to back.
  if (!desc || (desc->FillMode != D3D11_FILL_SOLID && desc->FillMode != D3D11_FILL_WIREFRAME) ||
      desc->CullMode < D3D11_CULL_NONE || desc->CullMode > D3D11_CULL_BACK)
    return E_INVALIDARG;
  return HandOver(new RasterizerState(core_, *desc), state);
}

HRESULT Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) {
  if (state) *state = nullptr;
  if (!desc || desc->DepthWriteMask > D3D11_DEPTH_WRITE_MASK_ALL ||
      (desc->DepthEnable && (desc->DepthFunc < D3D11_COMPARISON_NEVER || desc->DepthFunc > D3D11_COMPARISON_ALWAYS)))
    return E_INVALIDARG;
  return HandOver(new DepthStencilState(core_, *desc), state);
}

HRESULT Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
  if (state) *state = nullptr;
  if (!desc || !ValidAddress(desc->AddressU) || !ValidAddress(desc->AddressV) || !ValidAddress(desc->AddressW) ||
      desc->MaxAnisotropy > 16 || desc->MinLOD > desc->MaxLOD || std::isnan(desc->MipLODBias))
    return E_INVALIDARG;
  UINT f = desc->Filter;
  // Reads the filter type at the given shift of the D3D11 filter code and tests whether it is
  // linear.
  auto linear = [f](UINT shift) { return ((f >> shift) & D3D11_FILTER_TYPE_MASK) == D3D11_FILTER_TYPE_LINEAR; };
  bool anisotropic = (f & D3D11_ANISOTROPIC_FILTERING_BIT) != 0;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // An anisotropic filter makes magnification, minification and mip filtering all linear.
  info.magFilter = (anisotropic || linear(D3D11_MAG_FILTER_SHIFT)) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.minFilter = (anisotropic || linear(D3D11_MIN_FILTER_SHIFT)) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode =
      (anisotropic || linear(D3D11_MIP_FILTER_SHIFT)) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  bool mirrorClamp = false;  // VK_KHR_sampler_mirror_clamp_to_edge is not enabled
  info.addressModeU = AddressOf(desc->AddressU, mirrorClamp);
  info.addressModeV = AddressOf(desc->AddressV, mirrorClamp);
  info.addressModeW = AddressOf(desc->AddressW, mirrorClamp);
  float maxBias = core_->properties.limits.maxSamplerLodBias;
  // The bias is limited to the device's plus-or-minus maxSamplerLodBias.
  info.mipLodBias = std::clamp(desc->MipLODBias, -maxBias, maxBias);
  // Anisotropy is enabled only when the filter asks for it and the device feature is on. The value
  // is clamped from 1 to the device limit.
  info.anisotropyEnable = anisotropic && core_->features.samplerAnisotropy;
  info.maxAnisotropy = std::clamp(float(desc->MaxAnisotropy), 1.0f, core_->properties.limits.maxSamplerAnisotropy);
  info.compareEnable = (f & D3D11_COMPARISON_FILTERING_BIT) != 0;
  // D3D11 numbers its comparison functions from NEVER = 1 to ALWAYS = 8 and Vulkan from NEVER = 0
  // to ALWAYS = 7, in the same order, so subtracting 1 maps one to the other.
  info.compareOp = info.compareEnable && desc->ComparisonFunc >= D3D11_COMPARISON_NEVER &&
                           desc->ComparisonFunc <= D3D11_COMPARISON_ALWAYS
                       ? VkCompareOp(desc->ComparisonFunc - 1)
                       : VK_COMPARE_OP_NEVER;
  info.minLod = std::max(0.0f, desc->MinLOD);
  // A MaxLOD at or above FLT_MAX means no upper clamp. Any other MaxLOD is raised to at least
  // minLod.
  info.maxLod = desc->MaxLOD >= FLT_MAX ? VK_LOD_CLAMP_NONE : std::max(info.minLod, desc->MaxLOD);
  info.borderColor = BorderOf(desc->BorderColor);
  VkSampler sampler = VK_NULL_HANDLE;
  VkResult r = vkCreateSampler(core_->device, &info, nullptr, &sampler);
  // A failed vkCreateSampler is turned into an HRESULT by the core.
  if (r != VK_SUCCESS) return core_->Result(r, "vkCreateSampler");
  return HandOver(new SamplerState(core_, *desc, sampler), state);
}

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
  if (!context) return;
  // The caller gets its own reference to the context, which the device still owns through its
  // unique_ptr.
  context_->AddRef();
  *context = context_.get();
}

void Device::GetImmediateContext1(ID3D11DeviceContext1** context) {
  if (!context) return;
  context_->AddRef();
  *context = context_.get();
}

HRESULT Device::GetParent(REFIID riid, void** parent) {
  if (!parent) return E_POINTER;
  *parent = nullptr;
  ComPtr<IDXGIAdapter> adapter;
  // The parent is obtained from the adapter by QueryInterface.
  HRESULT hr = GetAdapter(&adapter);
  if (FAILED(hr)) return hr;
  return adapter->QueryInterface(riid, parent);
}

HRESULT Device::GetAdapter(IDXGIAdapter** adapter) {
  if (!adapter) return E_POINTER;
  *adapter = new Adapter(core_);
  return S_OK;
}

HRESULT Device::SetMaximumFrameLatency(UINT maxLatency) {
  if (maxLatency > 16) return E_INVALIDARG;
  // Accepts values from 0 to 16. A stored value is always between 1 and 16.
  maxLatency_ = maxLatency == 0 ? 3 : maxLatency;  // 0 restores the default
  return S_OK;
}

HRESULT Device::GetMaximumFrameLatency(UINT* maxLatency) {
  if (!maxLatency) return E_POINTER;
  *maxLatency = maxLatency_;
  return S_OK;
}

}  // namespace d3d11vk

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software, UINT flags,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* chosenLevel, ID3D11DeviceContext** context) {
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  // With an adapter, the driver type must be UNKNOWN. Without one, it must be a concrete type no
  // greater than WARP and other than NULL.
  if (adapter ? driverType != D3D_DRIVER_TYPE_UNKNOWN
              : (driverType == D3D_DRIVER_TYPE_UNKNOWN || driverType == D3D_DRIVER_TYPE_NULL ||
                 driverType > D3D_DRIVER_TYPE_WARP))
    return E_INVALIDARG;
  // A software module must be given exactly when the driver type is SOFTWARE.
  if ((driverType == D3D_DRIVER_TYPE_SOFTWARE) != (software != nullptr)) return E_INVALIDARG;
  if (featureLevelCount && !featureLevels) return E_INVALIDARG;
  (void)flags;  // BGRA support, debug and time-out flags change nothing here
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  if (featureLevelCount) {
    for (UINT i = 0; i < featureLevelCount; ++i) {
      switch (featureLevels[i]) {
        case D3D_FEATURE_LEVEL_9_1:
        case D3D_FEATURE_LEVEL_9_2:
        case D3D_FEATURE_LEVEL_9_3:
        case D3D_FEATURE_LEVEL_10_0:
        case D3D_FEATURE_LEVEL_10_1:
        case D3D_FEATURE_LEVEL_11_0:
        case D3D_FEATURE_LEVEL_11_1:
          break;
        default:
          return E_INVALIDARG;
      }
    }
    // When the caller lists no levels, 11_0 is chosen. Otherwise every listed level must be known,
    // and the first one is returned.
    level = featureLevels[0];  // the first requested level, all of which are supported
  }
  if (chosenLevel) *chosenLevel = level;
  // With neither out pointer, the arguments are only validated and no device is made.
  if (!device && !context) return S_FALSE;
  d3d11vk::Device* created = nullptr;
  HRESULT hr = d3d11vk::Device::Create(level, &created);
  if (FAILED(hr)) return hr;
  if (context) created->GetImmediateContext(context);
  if (device) {
    *device = created;
  } else {
    // Only the context was asked for, so the creation reference to the device is dropped.
    created->Release();
  }
  return S_OK;
}
