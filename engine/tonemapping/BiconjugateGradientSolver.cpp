/*
 * Implements the GPU backend for the biconjugate-gradient solve. Each vector is a W x H R32_FLOAT
 * render texture, and the arithmetic runs through TextureOperations. A dot product multiplies into
 * one shared product texture, sums it down a reduction pyramid, and reads back the single value at
 * level 0. The free function builds one backend per call and passes it to the templated solver.
 */
#include "engine/tonemapping/BiconjugateGradientSolver.h"

#include <utility>

namespace Lumivex {

GpuSolverBackend::GpuSolverBackend(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& operations,
                                   uint32_t width, uint32_t height, Operator apply, Display show)
    : device(device),
      context(context),
      operations(operations),
      width(width),
      height(height),
      apply(std::move(apply)),
      show(std::move(show)) {
  // The product texture and the reduction levels are made once here and reused by every Dot of
  // this backend.
  product = Create();
  levels = operations.CreateReductionPyramid(device, width, height, DXGI_FORMAT_R32_FLOAT);
}

RenderTexture GpuSolverBackend::Create() {
  RenderTexture texture;
  (void)texture.Create(device, width, height, DXGI_FORMAT_R32_FLOAT);
  return texture;
}

float GpuSolverBackend::Dot(const RenderTexture& a, const RenderTexture& c) {
  (void)operations.Multiplication(context, product, a, c);
  (void)operations.Sum(context, levels, product);
  // Sum leaves the total of the product in levels.at(0); that one value is read back to the CPU.
  return operations.ReadBackScalar(device, context, levels.at(0));
}

void GpuSolverBackend::Scale(RenderTexture& out, const RenderTexture& v, float c) {
  (void)operations.ConstantMultiplication(context, out, v, {c, c, c});
}

void GpuSolverBackend::Combine(RenderTexture& u, float cu, const RenderTexture& v, float cv) {
  (void)operations.LinearCombinationEqual(context, u, cu, v, cv);
}

void GpuSolverBackend::Copy(RenderTexture& out, const RenderTexture& v) { (void)operations.Copy(context, out, v); }

void SolveBiconjugateGradient(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& operations,
                              uint32_t width, uint32_t height, const GpuSolverBackend::Operator& apply,
                              RenderTexture& x, const RenderTexture& b, const SolverSettings& settings,
                              const SolverProgress& progress, const GpuSolverBackend::Display& show) {
  // A backend is built per call, so each solve allocates its own product texture and pyramid.
  GpuSolverBackend backend(device, context, operations, width, height, apply, show);
  SolveBiconjugateGradient(backend, x, b, settings, progress);
}

}  // namespace Lumivex
