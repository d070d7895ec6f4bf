#include "gpu/ShaderLoading.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "concurrency/ParallelForEach.h"

namespace Lumivex {

std::vector<uint8_t> ReadFileBytes(const std::wstring& fileName) {
  std::ifstream stream(std::filesystem::path(fileName), std::ios::in | std::ios::binary);
  if (!stream) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

HRESULT LoadComputeShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11ComputeShader>& shader,
                          const std::wstring& fileName) {
  shader.Reset();
  if (!device) return E_POINTER;
  const std::vector<uint8_t> bytes = ReadFileBytes(fileName);
  return device->CreateComputeShader(bytes.data(), bytes.size(), nullptr, shader.GetAddressOf());
}

void LoadGeometryShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11GeometryShader>& shader,
                        const std::wstring& fileName) {
  shader.Reset();
  if (!device) throw HResultError(E_POINTER);
  const std::vector<uint8_t> bytes = ReadFileBytes(fileName);
  ThrowIfFailed(device->CreateGeometryShader(bytes.data(), bytes.size(), nullptr, shader.GetAddressOf()));
}

void LoadPixelShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11PixelShader>& shader,
                     const std::wstring& fileName) {
  shader.Reset();
  if (!device) throw HResultError(E_POINTER);
  const std::vector<uint8_t> bytes = ReadFileBytes(fileName);
  ThrowIfFailed(device->CreatePixelShader(bytes.data(), bytes.size(), nullptr, shader.GetAddressOf()));
}

void LoadComputeShadersInParallel(ID3D11Device* device, const ComputeShaderList& shaders) {
  concurrency::parallel_for_each(shaders.begin(), shaders.end(), [device](const ComputeShaderFile& entry) {
    ThrowIfFailed(LoadComputeShader(device, entry.slot.get(), entry.fileName));
  });
}

}  // namespace Lumivex
