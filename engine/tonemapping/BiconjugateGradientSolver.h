// Preconditioned biconjugate-gradient solve of A x = b, the control logic
// apart from the vector arithmetic so it runs on any backend. The backend
// provides:
//   using Vector;                       // a work vector, made by Create()
//   Vector Create();
//   void Apply(const Vector& v, Vector& out);          // out = A v
//   float Dot(const Vector& a, const Vector& c);
//   void Scale(Vector& out, const Vector& v, float c);  // out = c v
//   void Combine(Vector& u, float cu, const Vector& v, float cv);  // u = cu u + cv v
//   void Copy(Vector& out, const Vector& v);
//   void Show(const Vector& x);         // the current solution, once per iteration
#pragma once

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "gpu/RenderTexture.h"
#include "gpu/TextureOperations.h"
#include "platform/d3d11/D3D11.h"
#include "platform/diagnostics/DebugOutput.h"

namespace Lumivex {

struct SolverSettings {
  int iterationLimit = 501;
  float tolerance = 0.001f;
};

// Receives each iteration's progress, a finite value in 0..100.
using SolverProgress = std::function<void(double)>;

// The warning written to the debugger output when the limit stopped the solve.
inline std::wstring NotConvergedWarning(float error, float tolerance) {
  std::wostringstream text;
  text << L"\nWarning: Not converged (hit maximum iterations), error = " << error << L" (should be below " << tolerance
       << L").\n";
  return text.str();
}

// x holds the starting point and receives the solution: the best one seen,
// when the iteration limit ends the solve. A zero right-hand side, or a start
// that already solves the system exactly, returns the start at once. A
// residual that turns NaN ends the solve with the last finite iterate.
template <class Backend>
void SolveBiconjugateGradient(Backend& backend, typename Backend::Vector& x, const typename Backend::Vector& b,
                              const SolverSettings& settings, const SolverProgress& progress) {
  using Vector = typename Backend::Vector;
  Vector z = backend.Create(), zz = backend.Create(), p = backend.Create(), pp = backend.Create();
  Vector r = backend.Create(), rr = backend.Create(), xSave = backend.Create();
  const float tol2 = settings.tolerance * settings.tolerance;
  const float preconditioner = -0.25f;  // the operator's diagonal is about -4 at unit weights

  const float bnrm2 = backend.Dot(b, b);
  auto residual = [&] {  // r = b - A x, rr = A r; returns r . r
    backend.Apply(x, r);
    backend.Combine(r, -1.0f, b, 1.0f);
    const float e = backend.Dot(r, r);
    backend.Apply(r, rr);
    return e;
  };
  float err2 = residual();
  const float ierr2 = err2;
  if (!(bnrm2 > 0.0f) || !(ierr2 > 0.0f)) return;

  backend.Copy(xSave, x);
  float savedErr2 = err2;
  float bkden = 0.0f;
  int iteration = 0;
  bool reset = true;
  int backwards = 0;
  const double percentScale = 100.0 / static_cast<double>(std::log(tol2 * bnrm2 / ierr2));

  for (;;) {
    const double percent = static_cast<double>(std::log(err2 / ierr2)) * percentScale;
    progress(std::isfinite(percent) ? std::fmin(std::fmax(percent, 0.0), 100.0) : 0.0);

    backend.Scale(z, r, preconditioner);
    backend.Scale(zz, rr, preconditioner);
    const float bknum = backend.Dot(z, rr);
    if (reset) {
      reset = false;
      backend.Copy(p, z);
      backend.Copy(pp, zz);
    } else {
      const float bk = bknum / bkden;
      backend.Combine(p, bk, z, 1.0f);
      backend.Combine(pp, bk, zz, 1.0f);
    }
    bkden = bknum;
    backend.Apply(p, z);
    backend.Apply(pp, zz);
    const float ak = bknum / backend.Dot(z, pp);
    backend.Combine(r, 1.0f, z, -ak);
    backend.Combine(rr, 1.0f, zz, -ak);
    const float old = err2;
    err2 = backend.Dot(r, r);
    if (std::isnan(err2)) {
      err2 = old;  // x is still the iterate whose residual was old
      break;
    }
    if (err2 > old) {
      if (backwards == 0 && savedErr2 > old) {
        savedErr2 = old;
        backend.Copy(xSave, x);
      }
      ++backwards;
    } else {
      backwards = 0;
    }
    backend.Combine(x, 1.0f, p, ak);
    if (backwards > 3) {
      reset = true;
      backwards = 0;
      backend.Copy(x, xSave);
      err2 = residual();
      savedErr2 = err2;
    }
    backend.Show(x);
    if (tol2 > err2 / bnrm2) break;
    if (++iteration >= settings.iterationLimit) break;
  }

  if (err2 > savedErr2) {
    backend.Copy(x, xSave);
    err2 = savedErr2;
  }
  if (err2 / bnrm2 > tol2) {
    OutputDebugStringW(NotConvergedWarning(std::sqrt(err2 / bnrm2), settings.tolerance).c_str());
  }
}

// The backend on W x H R32_FLOAT images: arithmetic through the texture
// operations, each dot product a reduction whose one value is read back.
class GpuSolverBackend {
 public:
  using Vector = RenderTexture;
  using Operator = std::function<void(const RenderTexture& v, RenderTexture& out)>;
  using Display = std::function<void(const IRenderTexture& x)>;

  // Raises when the reduction levels cannot be made.
  GpuSolverBackend(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& operations, uint32_t width,
                   uint32_t height, Operator apply, Display show);

  RenderTexture Create();
  void Apply(const RenderTexture& v, RenderTexture& out) { apply(v, out); }
  float Dot(const RenderTexture& a, const RenderTexture& c);
  void Scale(RenderTexture& out, const RenderTexture& v, float c);
  void Combine(RenderTexture& u, float cu, const RenderTexture& v, float cv);
  void Copy(RenderTexture& out, const RenderTexture& v);
  void Show(const RenderTexture& x) { show(x); }

 private:
  ID3D11Device* device;
  ID3D11DeviceContext* context;
  TextureOperations& operations;
  uint32_t width;
  uint32_t height;
  Operator apply;
  Display show;
  RenderTexture product;
  std::vector<RenderTexture> levels;
};

// The solve on the GPU: x (the start, then the solution) and b are W x H
// R32_FLOAT images; show receives x after every iteration.
void SolveBiconjugateGradient(ID3D11Device* device, ID3D11DeviceContext* context, TextureOperations& operations,
                              uint32_t width, uint32_t height, const GpuSolverBackend::Operator& apply,
                              RenderTexture& x, const RenderTexture& b, const SolverSettings& settings,
                              const SolverProgress& progress, const GpuSolverBackend::Display& show);

}  // namespace Lumivex
