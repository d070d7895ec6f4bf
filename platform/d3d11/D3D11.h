// The Direct3D 11 subset the program calls, declared by us with the platform's
// type names and numbering, implemented on Vulkan (see Bindings.h for how
// shader slots map to Vulkan bindings).
#pragma once

#include "platform/d3d11/ComBase.h"
#include "platform/d3d11/DxgiFormat.h"

struct ID3D11Device;
struct ID3D11DeviceContext;
// Declared only, so the shader methods can name pointers to them without a definition.
struct ID3D11ClassInstance;
struct ID3D11ClassLinkage;

// ---- enumerations -------------------------------------------------------

enum D3D_DRIVER_TYPE : uint32_t {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
};

// The major version sits in bits 12 to 15 and the minor in bits 8 to 11, so 0xb100 is 11_1, and
// comparing values numerically orders levels by version: 0xa100 < 0xb000.
enum D3D_FEATURE_LEVEL : uint32_t {
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_9_2 = 0x9200,
  D3D_FEATURE_LEVEL_9_3 = 0x9300,
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
  D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

// Bit flags OR'd into the flags argument of D3D11CreateDevice; DEBUG | BGRA_SUPPORT is 0x22.
enum D3D11_CREATE_DEVICE_FLAG : uint32_t {
  D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1,
  D3D11_CREATE_DEVICE_DEBUG = 0x2,
  D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
  D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT = 0x100,
};
// Passed as sdkVersion to D3D11CreateDevice.
constexpr UINT D3D11_SDK_VERSION = 7;

// Chooses who may read and write a resource: IMMUTABLE needs its contents at creation, DYNAMIC is
// written by the CPU through Map, and STAGING is the kind mapped for reading back.
enum D3D11_USAGE : uint32_t {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

// One bit per way a resource may be bound; BindFlags holds their OR, so a texture both sampled and
// rendered to has 0x8 | 0x20 = 0x28.
enum D3D11_BIND_FLAG : uint32_t {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_STREAM_OUTPUT = 0x10,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_DEPTH_STENCIL = 0x40,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
};

enum D3D11_CPU_ACCESS_FLAG : uint32_t {
  // These occupy bits 16 and 17, clear of every bind flag, so the two sets cannot be mistaken for
  // each other.
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_MAP : uint32_t {
  // WRITE_DISCARD gives fresh memory and drops the old contents; WRITE_NO_OVERWRITE keeps them and
  // promises not to touch data still in use.
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

enum D3D11_MAP_FLAG : uint32_t {
  // Goes in Map's flags argument, not its type.
  D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000,
};

enum D3D11_RESOURCE_DIMENSION : uint32_t {
  // GetType reports one of these, letting a caller tell a buffer from a texture before casting.
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

enum D3D11_SRV_DIMENSION : uint32_t {
  D3D11_SRV_DIMENSION_UNKNOWN = 0,
  D3D11_SRV_DIMENSION_TEXTURE2D = 4,
};
enum D3D11_RTV_DIMENSION : uint32_t {
  D3D11_RTV_DIMENSION_UNKNOWN = 0,
  D3D11_RTV_DIMENSION_TEXTURE2D = 4,
};
enum D3D11_UAV_DIMENSION : uint32_t {
  D3D11_UAV_DIMENSION_UNKNOWN = 0,
  D3D11_UAV_DIMENSION_TEXTURE2D = 4,
};
enum D3D11_DSV_DIMENSION : uint32_t {
  D3D11_DSV_DIMENSION_UNKNOWN = 0,
  // View dimension numbering differs by view kind: a 2D texture is 4 for shader resource, render
  // target and unordered access views but 3 for depth stencil views, so values must not be copied
  // across kinds.
  D3D11_DSV_DIMENSION_TEXTURE2D = 3,
};

enum D3D11_CLEAR_FLAG : uint32_t {
  // OR'd into ClearDepthStencilView's flags; 0x3 clears depth and stencil together.
  D3D11_CLEAR_DEPTH = 0x1,
  D3D11_CLEAR_STENCIL = 0x2,
};

enum D3D11_PRIMITIVE_TOPOLOGY : uint32_t {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  // A list of n triangles needs 3n vertices, a strip of n triangles only n + 2.
  D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
  D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
  D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};

enum D3D11_INPUT_CLASSIFICATION : uint32_t {
  // PER_VERTEX advances the element once per vertex; PER_INSTANCE once every InstanceDataStepRate
  // instances.
  D3D11_INPUT_PER_VERTEX_DATA = 0,
  D3D11_INPUT_PER_INSTANCE_DATA = 1,
};
// Placed in AlignedByteOffset to put an element right after the previous one in the same slot; all
// bits are set, so it cannot clash with a real offset.
constexpr UINT D3D11_APPEND_ALIGNED_ELEMENT = 0xffffffffu;

// Fill and cull modes start above zero, so a zero-filled description holds no valid mode and must
// be filled in field by field.
enum D3D11_FILL_MODE : uint32_t { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : uint32_t { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };

enum D3D11_FILTER : uint32_t {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  // Linear in all three places: (1 << 4) | (1 << 2) | (1 << 0) = 0x15, by the layout described
  // below.
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
};

// How a D3D11_FILTER value is built: a filter type (point 0, linear 1) per
// minification, magnification and mip level at these shifts, and two flags.
enum D3D11_FILTER_TYPE : uint32_t { D3D11_FILTER_TYPE_POINT = 0, D3D11_FILTER_TYPE_LINEAR = 1 };
// A filter type is read back as (filter >> shift) & mask; for 0x15 the minification type is (0x15
// >> 4) & 0x3 = 1, linear.
constexpr UINT D3D11_FILTER_TYPE_MASK = 0x3;
constexpr UINT D3D11_MIN_FILTER_SHIFT = 4;
constexpr UINT D3D11_MAG_FILTER_SHIFT = 2;
constexpr UINT D3D11_MIP_FILTER_SHIFT = 0;
// These two flags sit above the three type fields, so they can be OR'd onto any of them; 0x80 |
// 0x15 is a comparison sampler with linear filtering.
constexpr UINT D3D11_ANISOTROPIC_FILTERING_BIT = 0x40;
constexpr UINT D3D11_COMPARISON_FILTERING_BIT = 0x80;

enum D3D11_TEXTURE_ADDRESS_MODE : uint32_t {
  // Address modes start at 1, so zero is no valid mode; BORDER reads BorderColor outside the
  // texture.
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4,
  D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

enum D3D11_COMPARISON_FUNC : uint32_t {
  // Numbered 1 to 8, zero being no valid function.
  D3D11_COMPARISON_NEVER = 1,
  D3D11_COMPARISON_LESS = 2,
  D3D11_COMPARISON_EQUAL = 3,
  D3D11_COMPARISON_LESS_EQUAL = 4,
  D3D11_COMPARISON_GREATER = 5,
  D3D11_COMPARISON_NOT_EQUAL = 6,
  D3D11_COMPARISON_GREATER_EQUAL = 7,
  D3D11_COMPARISON_ALWAYS = 8,
};

// ZERO leaves depth unwritten while still testing against it.
enum D3D11_DEPTH_WRITE_MASK : uint32_t { D3D11_DEPTH_WRITE_MASK_ZERO = 0, D3D11_DEPTH_WRITE_MASK_ALL = 1 };

enum D3D11_STENCIL_OP : uint32_t { D3D11_STENCIL_OP_KEEP = 1, D3D11_STENCIL_OP_ZERO = 2, D3D11_STENCIL_OP_REPLACE = 3 };

// Per-stage slot counts: start + count in the matching Set and Get calls stays within these, e.g.
// constant buffer slots 0 to 13.
constexpr UINT D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
constexpr UINT D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 128;
constexpr UINT D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT = 16;
constexpr UINT D3D11_1_UAV_SLOT_COUNT = 64;
constexpr UINT D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;
constexpr UINT D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT = 32;
constexpr UINT D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE = 16;
// Largest width or height a 2D texture may have.
constexpr UINT D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION = 16384;
// No resource is larger than this many mebibytes, whatever the adapter's memory.
constexpr UINT D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_C_TERM = 2048;

// ---- descriptions ------------------------------------------------------

struct DXGI_SAMPLE_DESC {
  // Count is samples per pixel, 1 for no multisampling, with Quality 0 then.
  UINT Count;
  UINT Quality;
};

struct D3D11_SUBRESOURCE_DATA {
  // Data for one subresource: SysMemPitch is the byte distance between rows, e.g. 1024 for 256
  // texels of a 4-byte format; SysMemSlicePitch matters only for 3D data.
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};

struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  // RowPitch may exceed width times texel size, so copies into pData must step by RowPitch, not by
  // the packed row size.
  UINT RowPitch;
  UINT DepthPitch;
};

struct D3D11_BUFFER_DESC {
  // Size in bytes of the whole buffer; StructureByteStride is the element size for structured
  // buffers and 0 otherwise.
  UINT ByteWidth;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  UINT StructureByteStride;
};

struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  // MipLevels 0 asks for the full chain, log2 of the larger side plus one: 11 levels for 1024 by
  // 512.
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

struct D3D11_TEX2D_SRV {
  UINT MostDetailedMip;
  // MipLevels of all ones takes every level from MostDetailedMip down; on an 11-level texture with
  // MostDetailedMip 2 that is levels 2 to 10.
  UINT MipLevels;
};
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_SRV_DIMENSION ViewDimension;
  D3D11_TEX2D_SRV Texture2D;
};

struct D3D11_TEX2D_RTV {
  // Index of the single mip level the view writes.
  UINT MipSlice;
};
struct D3D11_RENDER_TARGET_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_RTV_DIMENSION ViewDimension;
  D3D11_TEX2D_RTV Texture2D;
};

struct D3D11_TEX2D_UAV {
  UINT MipSlice;
};
struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_UAV_DIMENSION ViewDimension;
  D3D11_TEX2D_UAV Texture2D;
};

struct D3D11_TEX2D_DSV {
  UINT MipSlice;
};
struct D3D11_DEPTH_STENCIL_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_DSV_DIMENSION ViewDimension;
  // Flags may mark depth or stencil read-only, letting the same texture be sampled while bound.
  UINT Flags;
  D3D11_TEX2D_DSV Texture2D;
};

struct D3D11_INPUT_ELEMENT_DESC {
  const char* SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  // InputSlot picks the vertex buffer bound by IASetVertexBuffers; AlignedByteOffset is the byte
  // offset inside that buffer's stride.
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D11_INPUT_CLASSIFICATION InputSlotClass;
  // Must be 0 for per-vertex elements; 1 advances the element every instance.
  UINT InstanceDataStepRate;
};

struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode;
  D3D11_CULL_MODE CullMode;
  // TRUE makes counter-clockwise triangles front-facing, which decides what CullMode removes.
  BOOL FrontCounterClockwise;
  // DepthBias is added to each depth, SlopeScaledDepthBias is scaled by the triangle's depth
  // slope, and the sum is clamped to DepthBiasClamp when that is nonzero.
  INT DepthBias;
  FLOAT DepthBiasClamp;
  FLOAT SlopeScaledDepthBias;
  BOOL DepthClipEnable;
  BOOL ScissorEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
};

struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter;
  D3D11_TEXTURE_ADDRESS_MODE AddressU;
  D3D11_TEXTURE_ADDRESS_MODE AddressV;
  D3D11_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  // Read only when the filter has the anisotropic bit; 1 to 16.
  UINT MaxAnisotropy;
  // Read only when the filter has the comparison bit.
  D3D11_COMPARISON_FUNC ComparisonFunc;
  FLOAT BorderColor[4];
  // MinLOD and MaxLOD clamp the mip level chosen; a MaxLOD above the texture's level count uses
  // every level.
  FLOAT MinLOD;
  FLOAT MaxLOD;
};

struct D3D11_DEPTH_STENCILOP_DESC {
  // Ops applied when the stencil test fails, when it passes but depth fails, and when both pass.
  D3D11_STENCIL_OP StencilFailOp;
  D3D11_STENCIL_OP StencilDepthFailOp;
  D3D11_STENCIL_OP StencilPassOp;
  D3D11_COMPARISON_FUNC StencilFunc;
};
struct D3D11_DEPTH_STENCIL_DESC {
  BOOL DepthEnable;
  D3D11_DEPTH_WRITE_MASK DepthWriteMask;
  D3D11_COMPARISON_FUNC DepthFunc;
  BOOL StencilEnable;
  // Masks ANDed with the stencil value before the test and before writing; 0xff uses all eight
  // bits.
  BYTE StencilReadMask;
  BYTE StencilWriteMask;
  D3D11_DEPTH_STENCILOP_DESC FrontFace;
  D3D11_DEPTH_STENCILOP_DESC BackFace;
};

struct D3D11_VIEWPORT {
  FLOAT TopLeftX;
  FLOAT TopLeftY;
  FLOAT Width;
  FLOAT Height;
  // Depth range inside [0, 1] that clip-space depth maps to.
  FLOAT MinDepth;
  FLOAT MaxDepth;
};

struct D3D11_BOX {
  // right, bottom and back are exclusive: left 0 and right 4 span four texels, and left equal to
  // right spans none.
  UINT left, top, front, right, bottom, back;
};

// ---- interfaces ---------------------------------------------------------

struct ID3D11DeviceChild : IUnknown {
  static constexpr IID iid{0x1100};
  // Writes the owning device with a reference added, which the caller releases.
  virtual void GetDevice(ID3D11Device** device) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {
  static constexpr IID iid{0x1101};
  virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};

struct ID3D11Buffer : ID3D11Resource {
  static constexpr IID iid{0x1102};
  virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
  static constexpr IID iid{0x1103};
  virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
  static constexpr IID iid{0x1104};
  // Writes the viewed resource with a reference added.
  virtual void GetResource(ID3D11Resource** resource) = 0;
};

struct ID3D11ShaderResourceView : ID3D11View {
  static constexpr IID iid{0x1105};
  virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};
struct ID3D11RenderTargetView : ID3D11View {
  static constexpr IID iid{0x1106};
  virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};
struct ID3D11UnorderedAccessView : ID3D11View {
  static constexpr IID iid{0x1107};
  virtual void GetDesc(D3D11_UNORDERED_ACCESS_VIEW_DESC* desc) = 0;
};
struct ID3D11DepthStencilView : ID3D11View {
  static constexpr IID iid{0x1108};
  virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;
};

struct ID3D11VertexShader : ID3D11DeviceChild {
  static constexpr IID iid{0x1110};
};
struct ID3D11GeometryShader : ID3D11DeviceChild {
  static constexpr IID iid{0x1111};
};
struct ID3D11PixelShader : ID3D11DeviceChild {
  static constexpr IID iid{0x1112};
};
struct ID3D11ComputeShader : ID3D11DeviceChild {
  static constexpr IID iid{0x1113};
};
struct ID3D11InputLayout : ID3D11DeviceChild {
  static constexpr IID iid{0x1114};
};
struct ID3D11RasterizerState : ID3D11DeviceChild {
  static constexpr IID iid{0x1115};
  virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;
};
struct ID3D11SamplerState : ID3D11DeviceChild {
  static constexpr IID iid{0x1116};
  virtual void GetDesc(D3D11_SAMPLER_DESC* desc) = 0;
};
struct ID3D11DepthStencilState : ID3D11DeviceChild {
  static constexpr IID iid{0x1117};
  virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;
};

// The immediate context. Commands run in the order they are issued and see
// the results of every command before them; the layer batches them and
// submits only when a result is needed (Map, Present, Flush).
struct ID3D11DeviceContext : ID3D11DeviceChild {
  static constexpr IID iid{0x1120};

  // Vertex stage
  virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  // Binds count buffers to slots start onward; a null entry unbinds its slot, and slots outside
  // the range keep their bindings.
  virtual void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  // Get calls write their objects with a reference added; the caller releases each non-null one.
  virtual void VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void VSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;

  // Geometry stage
  virtual void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void GSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void GSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;

  // Pixel stage
  virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void PSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void PSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void PSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;

  // Compute stage
  virtual void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void CSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  // initialCounts gives each view's append and consume counter start; all ones keeps the current
  // count.
  virtual void CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                         const UINT* initialCounts) = 0;
  virtual void CSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void CSGetShader(ID3D11ComputeShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void CSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void CSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** views) = 0;
  virtual void CSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;

  // Input assembler
  virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
  // strides and offsets are byte arrays with one entry per buffer, parallel to buffers.
  virtual void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                  const UINT* offsets) = 0;
  virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void IAGetInputLayout(ID3D11InputLayout** layout) = 0;
  virtual void IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) = 0;
  virtual void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) = 0;

  // Rasterizer and output merger
  virtual void RSSetState(ID3D11RasterizerState* state) = 0;
  // Replaces all viewports; count is at most the 16 per pipeline above.
  virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
  virtual void RSGetState(ID3D11RasterizerState** state) = 0;
  // count is in and out; with viewports null it is only set to the number bound.
  virtual void RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) = 0;
  // Binds views to targets 0 to count - 1 and unbinds the rest up to 8.
  virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                  ID3D11DepthStencilView* depthStencil) = 0;
  // stencilRef is the value the stencil test compares against and REPLACE writes.
  virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) = 0;
  virtual void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views,
                                  ID3D11DepthStencilView** depthStencil) = 0;

  // Work
  virtual void Draw(UINT vertexCount, UINT startVertex) = 0;
  // Counts of thread groups on each axis; any zero runs no groups.
  virtual void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) = 0;
  virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) = 0;
  virtual void ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]) = 0;
  virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, BYTE stencil) = 0;
  // Source and destination must match in type, size and compatible format.
  virtual void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;
  // x, y and z place the copy in the destination; a null sourceBox copies the whole source
  // subresource.
  virtual void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                                     ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* sourceBox) = 0;
  // A null box updates the whole subresource; rowPitch and depthPitch describe data as in
  // D3D11_SUBRESOURCE_DATA.
  virtual void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box, const void* data,
                                 UINT rowPitch, UINT depthPitch) = 0;
  // subresource is mip + array slice × MipLevels, so mip 1 of slice 2 in a 4-level array is 9;
  // with D3D11_MAP_FLAG_DO_NOT_WAIT a busy resource returns an error instead of blocking.
  virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  // Each successful Map needs one Unmap of the same resource and subresource before the GPU uses
  // it.
  virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  // Unbinds everything and restores every state to its default.
  virtual void ClearState() = 0;
  // Submits the batched commands without waiting for them to finish.
  virtual void Flush() = 0;
};

struct ID3D11DeviceContext1 : ID3D11DeviceContext {
  // Declares no methods beyond those of ID3D11DeviceContext.
  static constexpr IID iid{0x1121};
};

struct ID3D11Device : IUnknown {
  static constexpr IID iid{0x1130};

  // initialData may be null except for IMMUTABLE buffers, which take no later writes.
  virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                               ID3D11Buffer** buffer) = 0;
  // initialData, when given, is an array of one entry per subresource, the mips of slice 0 first.
  virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                  ID3D11Texture2D** texture) = 0;
  // A null desc makes a view of the whole resource in its own format.
  virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                           ID3D11ShaderResourceView** view) = 0;
  virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                            ID3D11UnorderedAccessView** view) = 0;
  virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                         ID3D11RenderTargetView** view) = 0;
  virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                         ID3D11DepthStencilView** view) = 0;
  // bytecode is the vertex shader whose inputs the elements are matched against by semantic name
  // and index.
  virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                    SIZE_T bytecodeLength, ID3D11InputLayout** layout) = 0;
  virtual HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                     ID3D11VertexShader** shader) = 0;
  virtual HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                       ID3D11GeometryShader** shader) = 0;
  virtual HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                    ID3D11PixelShader** shader) = 0;
  virtual HRESULT CreateComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                      ID3D11ComputeShader** shader) = 0;
  virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
  virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
  virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) = 0;
  // Writes the immediate context with a reference added.
  virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
  virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
  // S_OK while the device is usable; a failure code after the device is lost.
  virtual HRESULT GetDeviceRemovedReason() = 0;
};

struct ID3D11Device1 : ID3D11Device {
  static constexpr IID iid{0x1131};
  virtual void GetImmediateContext1(ID3D11DeviceContext1** context) = 0;
};

// Callbacks run when the device is destroyed, on the thread that releases its
// last reference; obtained from the device by QueryInterface. A callback must
// not take a reference to the device.
using PFN_DESTRUCTION_CALLBACK = void (*)(void* data);
struct ID3DDestructionNotifier : IUnknown {
  static constexpr IID iid{0x1140};
  // callbackId receives the number that UnregisterDestructionCallback takes.
  virtual HRESULT RegisterDestructionCallback(PFN_DESTRUCTION_CALLBACK callback, void* data, UINT* callbackId) = 0;
  virtual HRESULT UnregisterDestructionCallback(UINT callbackId) = 0;
};

// Declared only so D3D11CreateDevice can take an adapter pointer.
struct IDXGIAdapter;

// Creates the device on the best Vulkan device present: a discrete GPU, then
// an integrated one, then any other, then the CPU device.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software, UINT flags,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* chosenLevel, ID3D11DeviceContext** context);
