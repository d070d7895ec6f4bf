// Pointer interaction: hiding the glare of the light source under the
// pointer, the read-out and circle at the pointer, the cursor, and the glare
// lens over the tone-mapped image or the bright pixels.
#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "engine/HdrPanel.h"
#include "platform/markup/Brush.h"
#include "platform/markup/UIElement.h"
#include "platform/ui/CoreCursor.h"

namespace Lumivex {

namespace {

constexpr uint32_t kPointerCursorResource = 1234;

void ClearTarget(ID3D11DeviceContext* context, const IRenderTexture& texture) {
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (ID3D11RenderTargetView* view = texture.GetRenderTargetView()) context->ClearRenderTargetView(view, black);
  if (ID3D11DepthStencilView* depth = texture.GetDepthStencilView()) {
    context->ClearDepthStencilView(depth, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
  }
}

std::shared_ptr<Markup::Path> MakePointerCircle(float x, float y, int32_t radius) {
  auto ellipse = std::make_shared<Markup::EllipseGeometry>();
  ellipse->Center({x, y});
  ellipse->RadiusX(radius);
  ellipse->RadiusY(radius);
  auto group = std::make_shared<Markup::GeometryGroup>();
  group->Children()->Append(ellipse);
  auto circle = std::make_shared<Markup::Path>();
  circle->Stroke(std::make_shared<Markup::SolidColorBrush>(Markup::Color{180, 190, 190, 190}));
  circle->StrokeThickness(2.0);
  circle->Data(group);
  return circle;
}

}  // namespace

void HdrPanel::OnPointer(QObject* /*sender*/, ui::PointerRoutedEventArgs& args) {
  args.Handled(true);
  const Markup::Point position = args.GetCurrentPoint(this).Position;
  {
    std::lock_guard guard(hoverLock);
    pendingHover = PointerSample{static_cast<float>(position.X), static_cast<float>(position.Y), args.KeyModifiers()};
    if (std::exchange(hoverScheduled, true)) return;
  }
  Dispatcher()->RunAsync([weak = selfAnchor.Get()] {
    if (const auto self = weak.lock()) self->HandlePendingHover();
  });
}

void HdrPanel::HandlePendingHover() {
  auto outcome = std::make_shared<HoverOutcome>();
  LockedWork work;
  work.locked = [this, outcome] {
    {
      // The newest sample once the lock is had; later ones schedule a hover of their own.
      std::lock_guard guard(hoverLock);
      hoverScheduled = false;
      if (!pendingHover) return;
      outcome->sample = *pendingHover;
      pendingHover.reset();
    }
    // Nothing may unwind into the event loop or the worker; what is shown stays as it was.
    try {
      DrawHover(*outcome);
    } catch (...) {
      outcome->drawn = false;
      LogException(L"Pointer interaction. An exception occurred", std::current_exception());
    }
  };
  work.onUi = [this, outcome] {
    if (!outcome->drawn) return;
    try {
      ShowHoverMarkup(*outcome);
    } catch (...) {
      LogException(L"Pointer interaction. An exception occurred", std::current_exception());
    }
  };
  // Whatever keeps `locked` from running lets the next event schedule a hover.
  work.dropped = [this] {
    std::lock_guard guard(hoverLock);
    hoverScheduled = false;
  };
  RunWithPanelLock(std::move(work));
}

void HdrPanel::DrawHover(HoverOutcome& outcome) {
  const float x = outcome.sample.x;
  const float y = outcome.sample.y;
  // The flags are reset, sized and tested in one locked step, so a run that
  // replaces the light sources meanwhile is seen whole or not at all.
  outcome.hover = TestHover(lightSourcePositions, lightSourceLuminances, pointerRadius, x, y, imageDetails.width,
                            imageDetails.height);
  const bool flagsChanged = outcome.hover.glareEnabled != lightSourceGlareEnabled;
  outcome.actions = DecidePointerActions(outcome.sample.modifiers, outcome.hover.hit, flagsChanged, glareShown);
  outcome.radius = pointerRadius;
  // Without an image there are no textures to draw.
  const bool drawable = imageLoaded;
  const PointerActions& actions = outcome.actions;
  // The flags stay as they were, so that the hover finds the same change when its turn comes.
  if (drawable && (actions.recompose || actions.lens != GlareLens::None) && HoldBackHover(outcome.sample)) return;
  lightSourceGlareEnabled = outcome.hover.glareEnabled;

  const auto radius = static_cast<float>(outcome.radius);
  if (drawable && actions.recompose) RecomposeGlareLocked(outcome.hover.glareEnabled);
  if (drawable && actions.lens == GlareLens::ToneMapped) {
    RenderGlareLensAtLocked(radius, x, y, localToneMappedTexture, false);
  }
  if (drawable && actions.lens == GlareLens::BrightPixels) {
    RenderGlareLensAtLocked(radius, x, y, brightPixelsTexture, true);
  }
  if (drawable && actions.represent) PresentCurrentResultLocked();
  outcome.drawn = true;
}

bool HdrPanel::HoldBackHover(const PointerSample& sample) {
  std::lock_guard guard(hoverLock);
  if (pingPongHolds == 0) return false;
  hoverHeldBack = true;
  // A newer sample has a hover of its own on the way, which is held back in turn.
  if (!pendingHover) pendingHover = sample;
  return true;
}

void HdrPanel::HoldPingPongs() {
  std::lock_guard guard(hoverLock);
  ++pingPongHolds;
}

void HdrPanel::ReleasePingPongs() {
  {
    std::lock_guard guard(hoverLock);
    if (--pingPongHolds > 0 || !std::exchange(hoverHeldBack, false) || !pendingHover) return;
    if (std::exchange(hoverScheduled, true)) return;
  }
  Dispatcher()->RunAsync([weak = selfAnchor.Get()] {
    if (const auto self = weak.lock()) self->HandlePendingHover();
  });
}

void HdrPanel::ShowHoverMarkup(const HoverOutcome& outcome) {
  const float x = outcome.sample.x;
  const float y = outcome.sample.y;
  auto readOut = std::make_shared<Markup::TextBlock>();
  readOut->Foreground(std::make_shared<Markup::SolidColorBrush>(Markup::Colors::Gray));
  auto shift = std::make_shared<Markup::TranslateTransform>();
  shift->X(x);
  shift->Y(y);
  readOut->RenderTransform(shift);
  if (outcome.hover.found != -1) readOut->Text(FormatGlareReadOut(outcome.hover.found, outcome.hover.luminance));

  // The markup last, so that a failed draw leaves the previous event's in place.
  Children().Clear();
  if (outcome.actions.circleAndReadOut) {
    Children().Append(MakePointerCircle(x, y, outcome.radius));
    Children().Append(readOut);
  }
  const bool custom = outcome.actions.cursor == PointerCursorKind::Custom;
  ui::CoreWindow::ForUiThread().PointerCursor(std::make_shared<ui::CoreCursor>(
      custom ? ui::CoreCursorType::Custom : ui::CoreCursorType::Arrow, custom ? kPointerCursorResource : 0));
}

void HdrPanel::ForgetHoverLocked() {
  // Until the new image's run finds its own, a hover hits nothing.
  lightSourcePositions.clear();
  lightSourceLuminances.clear();
  lightSourceGlareEnabled.clear();
}

void HdrPanel::ClearHoverMarkup() {
  Children().Clear();
  ui::CoreWindow::ForUiThread().PointerCursor(std::make_shared<ui::CoreCursor>(ui::CoreCursorType::Arrow, 0));
}

void HdrPanel::PresentCurrentResult() {
  LockedPanel lock(*this);
  PresentCurrentResultLocked();
}

void HdrPanel::PresentCurrentResultLocked() {
  ShowTexture(glareShown ? outputTexture : displayTexture, outputParameters.showIntermediateResults);
}

void HdrPanel::RecomposeGlare(const std::vector<bool>& flags) {
  LockedPanel lock(*this);
  RecomposeGlareLocked(flags);
}

void HdrPanel::RecomposeGlareLocked(const std::vector<bool>& flags) {
  ID3D11DeviceContext* c = context.Get();
  ClearTarget(c, outputTexture);
  ClearTarget(c, pingPongTextures[0]);
  ClearTarget(c, pingPongTextures[1]);
  const float g = outputParameters.glareIntensity;
  const glm::vec3 one(1.0f, 1.0f, 1.0f);
  const size_t count = std::min(lightSourceGlareTextures.size(), flags.size());
  for (size_t i = 0; i < count; ++i) {
    if (!flags[i]) continue;
    textureOperations.LinearCombination(c, pingPongTextures[1], pingPongTextures[0], one, lightSourceGlareTextures[i],
                                        glm::vec3(g, g, g));
    textureOperations.Clamp(c, pingPongTextures[0], pingPongTextures[1], glm::vec3(0.0f), one);
  }
  textureOperations.LinearCombination(c, outputTexture, pingPongTextures[0], one, displayTexture, one);
  ShowTexture(outputTexture, outputParameters.showIntermediateResults);
}

void HdrPanel::RenderGlareLensAt(float radius, float x, float y, const IRenderTexture& texture, bool useBrightPixels) {
  LockedPanel lock(*this);
  RenderGlareLensAtLocked(radius, x, y, texture, useBrightPixels);
}

void HdrPanel::RenderGlareLensAtLocked(float radius, float x, float y, const IRenderTexture& texture,
                                       bool useBrightPixels) {
  ID3D11DeviceContext* c = context.Get();
  const IRenderTexture& lensSource =
      useBrightPixels ? static_cast<const IRenderTexture&>(brightPixelsTexture) : texture;
  if (const auto& map = outputParameters.selectedColorMap) {
    RenderTexture luminance;
    RenderTexture lookup;
    (void)luminance.Create(device.Get(), texture.GetWidth(), texture.GetHeight(), DXGI_FORMAT_R32_FLOAT);
    (void)map->CreateTexture(device.Get(), lookup, outputParameters.colorMapReversed);
    textureOperations.Luminance(c, luminance, lensSource);
    textureOperations.ColorMapLookup(c, pingPongTextures[0], luminance, lookup);
  } else {
    textureOperations.Copy(c, pingPongTextures[0], lensSource);
  }
  const IRenderTexture& current = glareShown ? static_cast<const IRenderTexture&>(outputTexture)
                                             : static_cast<const IRenderTexture&>(displayTexture);
  // The lens image shows inside the circle, the current result around it.
  if (FAILED(textureOperations.DrawGlareLens(c, pingPongTextures[1], pingPongTextures[0], current, radius, x, y))) {
    WriteLog(CurrentTicks(), L"GlareLensRender Failed!");
    return;
  }
  ShowTexture(pingPongTextures[1], outputParameters.showIntermediateResults);
}

}  // namespace Lumivex
