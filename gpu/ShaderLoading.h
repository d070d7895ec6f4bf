// Compiled shader files (*.cso), opened by bare name relative to the current
// folder, turned into Direct3D shaders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d11/D3D11.h"

namespace Lumivex {

// The file's whole content; empty when it cannot be opened (not an error here:
// the device rejects empty byte code).
std::vector<uint8_t> ReadFileBytes(const std::wstring& fileName);

// Each loader releases what the slot holds before it loads into it, so it can
// run again after device loss. A missing file surfaces as the device's
// rejection of empty byte code; a null device is E_POINTER.
HRESULT LoadComputeShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11ComputeShader>& shader,
                          const std::wstring& fileName);
// These two raise HResultError on failure.
void LoadGeometryShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11GeometryShader>& shader,
                        const std::wstring& fileName);
void LoadPixelShader(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11PixelShader>& shader,
                     const std::wstring& fileName);

// One entry of a compute-shader list: a slot owned elsewhere and its file.
struct ComputeShaderFile {
  std::reference_wrapper<Microsoft::WRL::ComPtr<ID3D11ComputeShader>> slot;
  std::wstring fileName;
};
using ComputeShaderList = std::vector<ComputeShaderFile>;

// Loads every entry in parallel, the calling thread taking part, and returns
// when all jobs have ended. After the first failure the jobs not yet started
// are cancelled and HResultError with that failure's code is raised here.
// Slots loaded keep their new shader; the failing slot is empty; slots whose
// job never ran keep what they held.
void LoadComputeShadersInParallel(ID3D11Device* device, const ComputeShaderList& shaders);

}  // namespace Lumivex
