// Forward and inverse 2-D FFTs of complex images on the GPU. An image is a
// pair of R32G32B32A32_FLOAT textures (real parts, imaginary parts; the four
// channels are independent); a transform along one direction is log2(N)
// radix-2 passes, each reading the ping pair and writing the pong pair.
//
// The inverse passes scale by 1/2 each, so an inverse transform along rows and
// columns divides by width x height: forward then inverse returns the input.
// Members are public: the glare simulation binds the buffers' views itself.
#pragma once

#include <cstdint>

#include "platform/d3d11/D3D11.h"

namespace Lumivex {

class GpuFft {
 public:
  template <class T>
  using ComPtr = Microsoft::WRL::ComPtr<T>;

  // Sizes become the next powers of two; (re)creates the buffers and the
  // parameter buffer, loads missing shaders (raising on failure), sets pair 0
  // as ping. Buffer creation failures are not reported: the views stay empty.
  void Resize(ID3D11Device* device, ID3D11DeviceContext* context, int32_t width, int32_t height);
  // Releases the buffers and the parameter buffer; width and height read -1.
  void Release();
  // Copies real and imaginary sources into pair 0, zero-padded.
  void LoadInputs(ID3D11ShaderResourceView* real, ID3D11ShaderResourceView* imaginary, int32_t sourceWidth,
                  int32_t sourceHeight);
  // Transforms the ping pair along rows (0) or columns (1); the result is in
  // pair pingIndex afterwards. Sizes below 16 run zero groups.
  void Run(int32_t direction, int32_t inverse);

  // Clears destination to zero and copies the overlapping corner of source
  // into it, with a process-wide copy shader of its own. Raises on failure.
  static void CopyIn(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11ShaderResourceView* source,
                     ID3D11UnorderedAccessView* destination, int32_t sourceWidth, int32_t sourceHeight,
                     int32_t destinationWidth, int32_t destinationHeight);

  int32_t width = 0;
  int32_t height = 0;
  int32_t pingIndex = 0;
  int32_t pongIndex = 1;
  // Pair k is buffer 2k (real parts) and buffer 2k + 1 (imaginary parts).
  ComPtr<ID3D11Texture2D> textures[4];
  ComPtr<ID3D11UnorderedAccessView> unorderedAccessViews[4];
  ComPtr<ID3D11ShaderResourceView> shaderResourceViews[4];
  ComPtr<ID3D11RenderTargetView> renderTargetViews[4];
  int32_t sizes[2] = {0, 0};               // transform length per direction
  int32_t log2Sizes[2] = {0, 0};           // passes per direction
  ComPtr<ID3D11ComputeShader> shaders[4];  // direction x 2 + inverse
  ComPtr<ID3D11Buffer> constantBuffer;     // {pass, passes, length, pass}
  ID3D11DeviceContext* context = nullptr;  // not owned
  ID3D11Device* device = nullptr;          // not owned
};

}  // namespace Lumivex
