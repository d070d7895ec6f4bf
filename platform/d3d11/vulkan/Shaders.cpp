// Shader objects: SPIR-V reflection with SPIRV-Cross, modules, compute pipelines.
#include <spirv_cross/spirv_cross_c.h>

#include <atomic>
#include <cstring>

#include "platform/d3d11/Bindings.h"
#include "platform/d3d11/vulkan/Objects.h"

namespace d3d11vk {

// Each call returns a different number, starting at 1, from any thread. Relaxed ordering is enough
// because callers only need the numbers to differ, not to order other memory.
uint64_t NextSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

constexpr uint32_t kSpirvMagic = 0x07230203;

// Gives the first binding number of a stage's slot range. Vertex shares kComputeBase with compute
// because it falls to the default.
uint32_t StageBase(VkShaderStageFlagBits stage) {
  switch (stage) {
    case VK_SHADER_STAGE_GEOMETRY_BIT:
      return d3d11bindings::kGeometryBase;
    case VK_SHADER_STAGE_FRAGMENT_BIT:
      return d3d11bindings::kPixelBase;
    default:
      return d3d11bindings::kComputeBase;
  }
}

// Gives the execution model that the module must declare for the requested stage. Any stage that
// is not vertex, geometry or fragment is checked as GLCompute.
SpvExecutionModel ModelOf(VkShaderStageFlagBits stage) {
  switch (stage) {
    case VK_SHADER_STAGE_VERTEX_BIT:
      return SpvExecutionModelVertex;
    case VK_SHADER_STAGE_GEOMETRY_BIT:
      return SpvExecutionModelGeometry;
    case VK_SHADER_STAGE_FRAGMENT_BIT:
      return SpvExecutionModelFragment;
    default:
      return SpvExecutionModelGLCompute;
  }
}

// Owns the SPIRV-Cross context. Destroying the context frees the IR, compiler and resource lists
// made from it, so every early return in ReflectShader cleans up.
struct SpvcContext {
  spvc_context ctx = nullptr;
  ~SpvcContext() {
    if (ctx) spvc_context_destroy(ctx);
  }
};

}  // namespace

// Checks the SPIR-V against the D3D slot scheme and fills `info` with bindings and vertex inputs.
// The result is S_OK, or E_INVALIDARG for anything the layer cannot bind, or E_OUTOFMEMORY when no
// context can be made. The 20-byte minimum is the five-word SPIR-V header.
HRESULT ReflectShader(const void* code, size_t length, VkShaderStageFlagBits stage, ShaderInfo* info) {
  if (!code || length < 20 || length % 4 != 0) return E_INVALIDARG;
  uint32_t magic;
  // The magic is read through memcpy because `code` need not be 4-byte aligned.
  std::memcpy(&magic, code, 4);
  if (magic != kSpirvMagic) return E_INVALIDARG;
  // SPIR-V words may be unaligned in the caller's buffer.
  std::vector<SpvId> words(length / 4);
  // The words are copied so that SPIRV-Cross gets an aligned array.
  std::memcpy(words.data(), code, length);

  SpvcContext c;
  if (spvc_context_create(&c.ctx) != SPVC_SUCCESS) return E_OUTOFMEMORY;
  // The callback does nothing, so parse and reflection failures show only as the E_INVALIDARG
  // returns below.
  spvc_context_set_error_callback(
      c.ctx, [](void*, const char*) {}, nullptr);
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  spvc_resources resources = nullptr;
  // The backend is NONE because only reflection is wanted. The compiler takes ownership of the
  // parsed IR.
  if (spvc_context_parse_spirv(c.ctx, words.data(), words.size(), &ir) != SPVC_SUCCESS ||
      spvc_context_create_compiler(c.ctx, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
          SPVC_SUCCESS ||
      spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS)
    return E_INVALIDARG;
  // A module whose model differs from `stage` is rejected, for example fragment code passed in as
  // a vertex shader.
  if (spvc_compiler_get_execution_model(compiler) != ModelOf(stage)) return E_INVALIDARG;

  info->stage = stage;
  info->stageBase = StageBase(stage);
  // Both lists are cleared so that `info` describes this module alone.
  info->bindings.clear();
  info->inputs.clear();
  struct KindOf {
    spvc_resource_type type;
    SlotKind kind;
    VkDescriptorType descriptor;
  };
  // Each SlotKind owns a band of kSlotsPerKind bindings after stageBase, ordered by the kind's
  // numeric value. Binding stageBase + k*kSlotsPerKind + s is slot s of kind k.
  const KindOf kinds[] = {
      {SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, SlotKind::ConstantBuffer, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
      {SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, SlotKind::ShaderResource, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
      {SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, SlotKind::Sampler, VK_DESCRIPTOR_TYPE_SAMPLER},
      {SPVC_RESOURCE_TYPE_STORAGE_IMAGE, SlotKind::UnorderedAccess, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
  };
  for (const KindOf& k : kinds) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    if (spvc_resources_get_resource_list_for_type(resources, k.type, &list, &count) != SPVC_SUCCESS)
      return E_INVALIDARG;
    for (size_t i = 0; i < count; ++i) {
      uint32_t set = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
      uint32_t binding = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);
      spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].type_id);
      // Only descriptor set 0 and single, non-array resources have a D3D slot.
      if (set != 0 || spvc_type_get_num_array_dimensions(type) != 0) return E_INVALIDARG;
      // `local` wraps around when `binding` is below stageBase. The test below checks that case
      // first, before the band is computed.
      uint32_t local = binding - info->stageBase;
      // The band must match the resource's kind, and it must be one of the four bands.
      if (binding < info->stageBase || local / d3d11bindings::kSlotsPerKind != static_cast<uint32_t>(k.kind) ||
          local >= 4 * d3d11bindings::kSlotsPerKind)
        return E_INVALIDARG;
      ShaderBinding b{binding, k.kind, local % d3d11bindings::kSlotsPerKind, k.descriptor, 0};
      if (k.kind == SlotKind::ConstantBuffer) {
        size_t size = 0;
        spvc_compiler_get_declared_struct_size(compiler, spvc_compiler_get_type_handle(compiler, list[i].base_type_id),
                                               &size);
        // The size is rounded up to 16 bytes, so a 20-byte block gives (20+15)/16*16 = 32.
        b.uniformSize = static_cast<uint32_t>((size + 15) / 16 * 16);
      }
      // UAV bindings are accepted only in compute shaders.
      if (k.kind == SlotKind::UnorderedAccess && stage != VK_SHADER_STAGE_COMPUTE_BIT) return E_INVALIDARG;
      info->bindings.push_back(b);
    }
  }
  // Combined image-samplers, storage buffers and the like have no D3D slot here.
  const spvc_resource_type unsupported[] = {SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, SPVC_RESOURCE_TYPE_STORAGE_BUFFER,
                                            SPVC_RESOURCE_TYPE_PUSH_CONSTANT, SPVC_RESOURCE_TYPE_ATOMIC_COUNTER};
  // If any resource of these types is present, the whole shader fails.
  for (spvc_resource_type t : unsupported) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    spvc_resources_get_resource_list_for_type(resources, t, &list, &count);
    if (count) return E_INVALIDARG;
  }
  // Vertex inputs are recorded with upper-cased names, so later lookups by name ignore case. Each
  // input is stored with its Location decoration.
  if (stage == VK_SHADER_STAGE_VERTEX_BIT) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &count);
    for (size_t i = 0; i < count; ++i) {
      std::string name = list[i].name ? list[i].name : "";
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      info->inputs.push_back({name, spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationLocation)});
    }
  }
  return S_OK;
}

// Builds one push-descriptor set layout with one descriptor per binding, and a pipeline layout
// over just that set. If only the pipeline layout fails, `*setLayout` stays created and the caller
// must destroy it.
VkResult CreatePushLayout(DeviceCore& core,
                          const std::vector<std::pair<const ShaderBinding*, VkShaderStageFlags>>& bindings,
                          VkDescriptorSetLayout* setLayout, VkPipelineLayout* layout) {
  std::vector<VkDescriptorSetLayoutBinding> list;
  for (auto& [b, stages] : bindings) {
    VkDescriptorSetLayoutBinding l{};
    l.binding = b->binding;
    l.descriptorType = b->type;
    l.descriptorCount = 1;
    l.stageFlags = stages;
    list.push_back(l);
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // Push descriptors are written at record time instead of coming from pools. Their number is
  // bounded by maxPushDescriptors, which BuildComputePipeline checks.
  info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  info.bindingCount = static_cast<uint32_t>(list.size());
  info.pBindings = list.data();
  VkResult r = vkCreateDescriptorSetLayout(core.device, &info, nullptr, setLayout);
  if (r != VK_SUCCESS) {
    *setLayout = VK_NULL_HANDLE;
    return r;
  }
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = setLayout;
  r = vkCreatePipelineLayout(core.device, &pl, nullptr, layout);
  if (r != VK_SUCCESS) *layout = VK_NULL_HANDLE;
  return r;
}

// Each handle is tested because creation can stop part way, leaving later handles null.
ComputeShader::~ComputeShader() {
  VkDevice device = Core().device;
  if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
  if (layout) vkDestroyPipelineLayout(device, layout, nullptr);
  if (setLayout) vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
}

namespace {

// Called only after the module exists. It fills setLayout, layout and pipeline in that order, and
// the destructor frees whichever of them were made.
HRESULT BuildComputePipeline(ComputeShader& shader) {
  DeviceCore& core = shader.Core();
  // Every binding is a push descriptor, so a shader with more bindings than the device can push is
  // rejected.
  if (shader.info.bindings.size() > core.maxPushDescriptors) return E_INVALIDARG;
  std::vector<std::pair<const ShaderBinding*, VkShaderStageFlags>> bindings;
  for (const ShaderBinding& b : shader.info.bindings) bindings.emplace_back(&b, VK_SHADER_STAGE_COMPUTE_BIT);
  VkResult r = CreatePushLayout(core, bindings, &shader.setLayout, &shader.layout);
  if (r != VK_SUCCESS) return core.Result(r, "vkCreatePipelineLayout");
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = shader.module;
  // The entry point is always "main".
  info.stage.pName = "main";
  info.layout = shader.layout;
  r = vkCreateComputePipelines(core.device, VK_NULL_HANDLE, 1, &info, nullptr, &shader.pipeline);
  if (r != VK_SUCCESS) {
    shader.pipeline = VK_NULL_HANDLE;
    return core.Result(r, "vkCreateComputePipelines");
  }
  return S_OK;
}

}  // namespace

// Reflection runs first, so bad bytecode is rejected before Vulkan sees it. The ComPtr releases
// the half-built shader on every failure return.
template <class T>
HRESULT CreateShader(const std::shared_ptr<DeviceCore>& core, const void* code, SIZE_T length,
                     VkShaderStageFlagBits stage, T** out) {
  ComPtr<T> shader;
  shader.Attach(new T(core));
  HRESULT hr = ReflectShader(code, length, stage, &shader->info);
  if (FAILED(hr)) return hr;
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // The code is copied again to meet pCode's 4-byte alignment.
  std::vector<uint32_t> words(length / 4);
  std::memcpy(words.data(), code, length);
  info.codeSize = length;
  info.pCode = words.data();
  VkResult r = vkCreateShaderModule(core->device, &info, nullptr, &shader->module);
  if (r != VK_SUCCESS) {
    shader->module = VK_NULL_HANDLE;
    // Bytes the reflection accepted are rejected only for want of memory, or by a lost device.
    return FromVk(r) == E_OUTOFMEMORY || r == VK_ERROR_DEVICE_LOST ? core->Result(r, "vkCreateShaderModule")
                                                                   : E_INVALIDARG;
  }
  // Only compute shaders get a pipeline at creation time.
  if constexpr (std::is_same_v<T, ComputeShader>) {
    hr = BuildComputePipeline(*shader.Get());
    if (FAILED(hr)) return hr;
  }
  // With no out pointer, the shader is fully built and so fully checked, then released as `shader`
  // goes out of scope. S_FALSE reports success without returning an object.
  if (!out) return S_FALSE;
  *out = shader.Detach();
  return S_OK;
}

// The template is defined in this file, so these lines instantiate it for the four shader types
// that other files use.
template HRESULT CreateShader(const std::shared_ptr<DeviceCore>&, const void*, SIZE_T, VkShaderStageFlagBits,
                              VertexShader**);
template HRESULT CreateShader(const std::shared_ptr<DeviceCore>&, const void*, SIZE_T, VkShaderStageFlagBits,
                              GeometryShader**);
template HRESULT CreateShader(const std::shared_ptr<DeviceCore>&, const void*, SIZE_T, VkShaderStageFlagBits,
                              PixelShader**);
template HRESULT CreateShader(const std::shared_ptr<DeviceCore>&, const void*, SIZE_T, VkShaderStageFlagBits,
                              ComputeShader**);

}  // namespace d3d11vk
