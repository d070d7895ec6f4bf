// The solver's control logic on a scripted backend: vectors are single
// numbers updated by real arithmetic, but every squared residual norm r . r
// comes from a script, so convergence, increases and restarts happen exactly
// where a test wants them.
#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#include "engine/tonemapping/BiconjugateGradientSolver.h"

namespace Lumivex {
namespace {

struct ScriptedBackend {
  struct Vector {
    double value = 0.0;
    bool residual = false;  // r: its norm is scripted
  };

  Vector Create() { return {}; }
  void Apply(const Vector& v, Vector& out) {
    out.value = -4.0 * v.value;
    ++applications;
  }
  float Dot(const Vector& a, const Vector& c) {
    if (&a == &c && a.residual) {
      ++residualDots;
      if (residuals.empty()) return 0.0f;
      const float next = residuals.front();
      residuals.pop_front();
      return next;
    }
    return static_cast<float>(a.value * c.value);
  }
  void Scale(Vector& out, const Vector& v, float c) { out.value = c * v.value; }
  void Combine(Vector& u, float cu, const Vector& v, float cv) {
    u.value = cu * u.value + cv * v.value;
    MarkResidual(u);
  }
  void Copy(Vector& out, const Vector& v) {
    out.value = v.value;
    if (&out == x) ++copiesIntoX;
  }
  void Show(const Vector& shownX) { shown.push_back(shownX.value); }

  // The residual is the vector the solver first combines with b.
  void MarkResidual(Vector& u) {
    if (rOf == nullptr && &u != x) {
      rOf = &u;
      u.residual = true;
    }
  }

  std::deque<float> residuals;
  const Vector* rOf = nullptr;
  const Vector* x = nullptr;
  std::vector<double> shown;
  int residualDots = 0;
  int applications = 0;
  int copiesIntoX = 0;
};

struct Solve {
  ScriptedBackend backend;
  std::vector<double> progress;
  std::wstring debugText;
  double x = 0.0;
};

// b . b = rhs x rhs, 1 by default; the first scripted value is the initial residual.
Solve RunScript(std::vector<float> residuals, double start = 1.0, double rhs = 1.0) {
  Solve solve;
  solve.backend.residuals.assign(residuals.begin(), residuals.end());
  ScriptedBackend::Vector x{start};
  ScriptedBackend::Vector b{rhs};
  solve.backend.x = &x;
  lumivex::diagnostics::DebugOutputCapture capture;
  SolveBiconjugateGradient(solve.backend, x, b, SolverSettings{501, 0.001f},
                           [&](double value) { solve.progress.push_back(value); });
  solve.debugText = capture.Text();
  solve.x = x.value;
  return solve;
}

size_t Count(const std::wstring& text, const std::wstring& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::wstring::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

TEST(SolverControl, ConvergesInTheIterationWhoseResidualFallsBelowTheTolerance) {
  // tol2 = 1e-6 relative to b . b = 1: the third iteration's 5e-7 ends it.
  const Solve solve = RunScript({1.0f, 1e-2f, 1e-4f, 5e-7f, 1e-9f});
  EXPECT_EQ(solve.backend.shown.size(), 3u);
  EXPECT_EQ(solve.debugText, L"");
  // Progress before each iteration: ln(err2 / ierr2) / ln(tol2) x 100.
  ASSERT_EQ(solve.progress.size(), 3u);
  EXPECT_DOUBLE_EQ(solve.progress[0], 0.0);
  EXPECT_NEAR(solve.progress[1], 100.0 / 3.0, 1e-4);
  EXPECT_NEAR(solve.progress[2], 200.0 / 3.0, 1e-4);
  // The first step from x = 1 with A = -4 and b = 1: r = 5, z = -0.25 r, the
  // shadow direction -0.25 A r, ak = 1, so x = 1 - 1.25 solves the system.
  EXPECT_DOUBLE_EQ(solve.backend.shown[0], -0.25);
}

// The tolerance is relative to b . b: with b . b = 4 a residual of 3e-6 is
// 7.5e-7 of it, below tol2, though above tol2 in absolute terms.
TEST(SolverControl, ConvergenceIsMeasuredRelativeToTheRightHandSide) {
  const Solve solve = RunScript({4.0f, 1e-2f, 3e-6f, 1e-9f, 1e-12f}, 1.0, 2.0);
  EXPECT_EQ(solve.backend.shown.size(), 2u);
  EXPECT_EQ(solve.debugText, L"");
}

// Progress counts from the initial residual, not from b . b: with b . b = 1 and
// an initial r . r of 4, a residual of 4e-2 is ln(1e-2) / ln(tol2 / 4) of the way.
TEST(SolverControl, ProgressIsMeasuredFromTheInitialResidual) {
  const Solve solve = RunScript({4.0f, 4e-2f, 4e-4f, 1e-7f, 1e-9f});
  ASSERT_GE(solve.progress.size(), 2u);
  EXPECT_DOUBLE_EQ(solve.progress[0], 0.0);
  // The logarithms are taken in single precision: 1e-4 of a percent covers them.
  EXPECT_NEAR(solve.progress[1], std::log(1e-2) / std::log(1e-6 / 4.0) * 100.0, 1e-4);
}

TEST(SolverControl, StopsAtTheLimitWithOneWarningAndTheBestSolution) {
  // The residual first drops, then grows in runs of three (never four):
  // xSave keeps the iterate before the first increase.
  std::vector<float> residuals{1.0f, 0.5f};
  for (int i = 0; i < 200; ++i) {
    residuals.insert(residuals.end(), {0.6f, 0.7f, 0.8f, 0.55f});
  }
  const Solve solve = RunScript(residuals);
  ASSERT_EQ(solve.backend.shown.size(), 501u);
  EXPECT_EQ(Count(solve.debugText, L"Warning: Not converged (hit maximum iterations), error = "), 1u);
  EXPECT_EQ(solve.debugText.rfind(L"\nWarning: Not converged (hit maximum iterations), error = ", 0), 0u);
  EXPECT_NE(solve.debugText.find(L" (should be below 0.001).\n"), std::wstring::npos);
  // The final residual (0.8 or 0.55 ...) is worse than 0.5, reached by the first iterate.
  EXPECT_DOUBLE_EQ(solve.x, solve.backend.shown[0]);
  for (double value : solve.progress) {
    EXPECT_GE(value, 0.0);
    EXPECT_LE(value, 100.0);
  }
}

// The figures of the warning: the relative residual sqrt(err2 / b . b) of the
// solution returned, and the tolerance. Each is read back from the text.
TEST(SolverControl, TheWarningGivesTheRelativeResidualOfTheReturnedSolution) {
  struct Case {
    const char* name;
    std::vector<float> residuals;
    double rhs;
    double error;
  };
  // Increases in runs of three after 0.5: the best residual, 0.5, is returned.
  std::vector<float> increasing{1.0f, 0.5f};
  for (int i = 0; i < 200; ++i) increasing.insert(increasing.end(), {0.6f, 0.7f, 0.8f, 0.55f});
  // A steady fall too slow to converge: the last residual is the best.
  std::vector<float> falling;
  for (int i = 0; i <= 501; ++i) falling.push_back(static_cast<float>(std::pow(0.98, i)));
  const Case cases[] = {
      {"best before the end, b . b = 4", increasing, 2.0, std::sqrt(0.5 / 4.0)},
      {"last iterate, b . b = 1", falling, 1.0, std::sqrt(static_cast<double>(falling[501]))},
      {"last iterate, b . b = 0.25", falling, 0.5, std::sqrt(static_cast<double>(falling[501]) / 0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Solve solve = RunScript(c.residuals, 1.0, c.rhs);
    const std::wstring errorLead = L"error = ", toleranceLead = L" (should be below ";
    const size_t errorAt = solve.debugText.find(errorLead);
    const size_t toleranceAt = solve.debugText.find(toleranceLead);
    ASSERT_NE(errorAt, std::wstring::npos) << solve.debugText;
    ASSERT_NE(toleranceAt, std::wstring::npos) << solve.debugText;
    const double error = std::wcstod(solve.debugText.c_str() + errorAt + errorLead.size(), nullptr);
    const double tolerance = std::wcstod(solve.debugText.c_str() + toleranceAt + toleranceLead.size(), nullptr);
    // Six significant digits of a float32 quotient: 1e-5 relative covers both roundings.
    EXPECT_NEAR(error, c.error, 1e-5 * c.error);
    EXPECT_NEAR(tolerance, 0.001, 1e-9);
  }
}

TEST(SolverControl, RestartsAfterFourIncreasesInARowNotAfterThree) {
  struct Case {
    const char* name;
    std::vector<float> residuals;
    int restarts;
  };
  const std::vector<Case> cases{
      {"three increases", {1.0f, 0.5f, 0.6f, 0.7f, 0.8f, 1e-7f}, 0},
      // After the restart the residual is recomputed (0.5) before the next step.
      {"four increases", {1.0f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.5f, 1e-7f}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Solve solve = RunScript(c.residuals);
    EXPECT_EQ(solve.backend.copiesIntoX, c.restarts);
    EXPECT_EQ(solve.backend.residualDots, static_cast<int>(c.residuals.size()));
    EXPECT_EQ(solve.debugText, L"");
    if (c.restarts == 1) {
      // The restart shows the saved iterate: that of the first step, before the increases.
      EXPECT_DOUBLE_EQ(solve.backend.shown[4], solve.backend.shown[0]);
    }
  }
}

TEST(SolverControl, DegenerateSystemsReturnTheStartOrTheLastFiniteIterate) {
  {
    SCOPED_TRACE("start already solves the system");
    const Solve solve = RunScript({0.0f}, 3.0);
    EXPECT_DOUBLE_EQ(solve.x, 3.0);
    EXPECT_TRUE(solve.progress.empty());
    EXPECT_TRUE(solve.backend.shown.empty());
  }
  {
    SCOPED_TRACE("residual turns NaN");
    const Solve solve = RunScript({1.0f, 0.5f, std::nanf("")});
    ASSERT_EQ(solve.backend.shown.size(), 1u);
    EXPECT_DOUBLE_EQ(solve.x, solve.backend.shown[0]);
    EXPECT_TRUE(std::isfinite(solve.x));
    EXPECT_EQ(Count(solve.debugText, L"Warning"), 1u);
  }
}

TEST(SolverControl, ZeroRightHandSideReturnsTheStartAtOnce) {
  ScriptedBackend backend;
  ScriptedBackend::Vector x{2.0};
  ScriptedBackend::Vector b{0.0};
  backend.x = &x;
  backend.residuals = {1.0f};
  std::vector<double> progress;
  SolveBiconjugateGradient(backend, x, b, SolverSettings{}, [&](double v) { progress.push_back(v); });
  EXPECT_DOUBLE_EQ(x.value, 2.0);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(backend.shown.empty());
}

// The solve itself on real vectors: a five-point Laplacian on a 7 x 5 grid
// with zeros outside (diagonal -4, as the stage's operator at unit weights).
// Whatever the start, the returned x satisfies A x = b to the tolerance,
// measured here in double precision.
struct GridBackend {
  using Vector = std::vector<double>;
  static constexpr int kWidth = 7, kHeight = 5;

  Vector Create() { return Vector(kWidth * kHeight, 0.0); }
  void Apply(const Vector& v, Vector& out) const {
    auto at = [&](int x, int y) { return x < 0 || y < 0 || x >= kWidth || y >= kHeight ? 0.0 : v[y * kWidth + x]; };
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        out[y * kWidth + x] = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) - 4.0 * at(x, y);
      }
    }
  }
  float Dot(const Vector& a, const Vector& c) const {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += a[i] * c[i];
    return static_cast<float>(sum);
  }
  void Scale(Vector& out, const Vector& v, float c) const {
    for (size_t i = 0; i < v.size(); ++i) out[i] = c * v[i];
  }
  void Combine(Vector& u, float cu, const Vector& v, float cv) const {
    for (size_t i = 0; i < u.size(); ++i) u[i] = cu * u[i] + cv * v[i];
  }
  void Copy(Vector& out, const Vector& v) const { out = v; }
  void Show(const Vector&) const {}
};

TEST(SolverControl, TheSolutionSatisfiesTheSystemToTheTolerance) {
  GridBackend backend;
  GridBackend::Vector b = backend.Create();
  for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.7 * double(i)) + 0.3 * double(i % 4);
  for (const double start : {0.0, 2.5}) {
    SCOPED_TRACE(start);
    GridBackend::Vector x(b.size(), start);
    lumivex::diagnostics::DebugOutputCapture capture;
    SolveBiconjugateGradient(backend, x, b, SolverSettings{501, 0.001f}, [](double) {});
    EXPECT_EQ(capture.Text(), L"");
    GridBackend::Vector ax = backend.Create();
    backend.Apply(x, ax);
    double residual = 0.0, norm = 0.0;
    for (size_t i = 0; i < b.size(); ++i) {
      residual += (b[i] - ax[i]) * (b[i] - ax[i]);
      norm += b[i] * b[i];
    }
    // The solver stops below 1e-3 by its float32 residual; the recurrence
    // residual and the true one differ by rounding only, far below that.
    EXPECT_LT(std::sqrt(residual / norm), 1.1e-3);
  }
}

}  // namespace
}  // namespace Lumivex
