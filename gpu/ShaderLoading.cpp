/*
 * Reads compiled shader files into memory and turns them into Direct3D shaders through one
 * template that takes the device's creation method as a member-function pointer. The compute
 * loader returns the HRESULT, while the geometry and pixel loaders throw it. The parallel loader
 * runs the compute loader for each list entry.
 */
#include "gpu/ShaderLoading.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/concurrency/ParallelForEach.h"

namespace Lumivex {

std::vector<uint8_t> ReadFileBytes(const std::wstring& fileName) {
  std::ifstream stream(std::filesystem::path(fileName), std::ios::in | std::ios::binary);
  // A file that cannot be opened gives an empty vector, which the device's create call then
  // rejects.
  if (!stream) return {};
  // istreambuf_iterator copies every byte unformatted, so no whitespace is skipped.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

namespace {

// This is the shape shared by CreateComputeShader, CreateGeometryShader and CreatePixelShader:
// byte code, its length, a class linkage and the output slot.
template <class Shader>
using ShaderFactory = HRESULT (ID3D11Device::*)(const void*, SIZE_T, ID3D11ClassLinkage*, Shader**);

// Releases the slot, then creates the shader from the file's bytes into it.
template <class Shader>
HRESULT LoadShader(ID3D11Device* device, Microsoft::WRL::ComPtr<Shader>& shader, const std::wstring& fileName,
                   ShaderFactory<Shader> create) {
  // The slot is emptied before the device check, so even a failed call leaves it null.
  shader.Reset();
  if (!device) return E_POINTER;
  const std::vector<uint8_t> bytes = ReadFileBytes(fileName);
  return (device->*create)(bytes.data(), bytes.size(), nullptr, shader.GetAddressOf());
}

}  // namespace

HRESULT LoadComputeShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11ComputeShader>& shader,
                          const std::wstring& fileName) {
  return LoadShader(device, shader, fileName, &ID3D11Device::CreateComputeShader);
}

void LoadGeometryShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11GeometryShader>& shader,
                        const std::wstring& fileName) {
  ThrowIfFailed(LoadShader(device, shader, fileName, &ID3D11Device::CreateGeometryShader));
}

void LoadPixelShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11PixelShader>& shader,
                     const std::wstring& fileName) {
  ThrowIfFailed(LoadShader(device, shader, fileName, &ID3D11Device::CreatePixelShader));
}

void LoadComputeShadersInParallel(ID3D11Device* device, const ComputeShaderList& shaders) {
  concurrency::parallel_for_each(shaders.begin(), shaders.end(), [device](const ComputeShaderFile& entry) {
    // entry.slot.get() yields the ComPtr owned elsewhere, so each job writes straight into that
    // variable. ThrowIfFailed turns a failing HRESULT into HResultError.
    ThrowIfFailed(LoadComputeShader(device, entry.slot.get(), entry.fileName));
  });
}

}  // namespace Lumivex
