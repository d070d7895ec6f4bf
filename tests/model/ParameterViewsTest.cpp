// Parameter snapshots: their starting values, values stored as given, and the
// reference properties' ownership rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "colormaps/BuiltInColorMaps.h"
#include "model/ParameterViews.h"

namespace Lumivex {
namespace {

// Default groups start with switches false, numbers at 0, the display stage at PostProcess (0) and
// a null colour map; a fresh ParametersView holds no groups.
TEST(ParameterViews, StartAtZeroFalseAndNull) {
  const ParameterView_Output output;
  EXPECT_FALSE(output.GammaCorrection());
  EXPECT_EQ(output.DisplayOutput(), DisplayOutputId::PostProcess);
  EXPECT_EQ(static_cast<int32_t>(output.DisplayOutput()), 0);
  EXPECT_FALSE(output.ShowIntermediateResults());
  EXPECT_EQ(output.GlareIntensity(), 0.0f);
  EXPECT_FALSE(output.InverseOutputGamma());
  EXPECT_EQ(output.SelectedColorMap(), nullptr);
  EXPECT_FALSE(output.ColorMapReversed());

  const ParameterView_Glare glare;
  EXPECT_EQ(glare.WavelengthFrom(), 0.0f);
  EXPECT_EQ(glare.WavelengthTo(), 0.0f);

  const ParameterView_Blob blob;
  EXPECT_EQ(blob.BlobThreshold(), 0.0f);
  EXPECT_EQ(blob.LightThreshold(), 0.0f);

  EXPECT_EQ(ParameterView_Mantiuk06().ContrastFactor(), 0.0f);

  const ParametersView view;
  EXPECT_EQ(view.Output(), nullptr);
  EXPECT_EQ(view.Glare(), nullptr);
  EXPECT_EQ(view.Blob(), nullptr);
  EXPECT_EQ(view.Mantiuk06(), nullptr);
}

// One switch on at a time: a getter that reads a neighbour's field passes
// while every switch is on.
TEST(ParameterViews, EachSwitchOfTheOutputGroupKeepsItsOwnValue) {
  using Setter = void (ParameterView_Output::*)(bool);
  using Getter = bool (ParameterView_Output::*)() const;
  // Explicit member-pointer types select the bool setter and the const getter from each overloaded
  // pair.
  const std::pair<Setter, Getter> switches[] = {
      {&ParameterView_Output::GammaCorrection, &ParameterView_Output::GammaCorrection},
      {&ParameterView_Output::ShowIntermediateResults, &ParameterView_Output::ShowIntermediateResults},
      {&ParameterView_Output::InverseOutputGamma, &ParameterView_Output::InverseOutputGamma},
      {&ParameterView_Output::ColorMapReversed, &ParameterView_Output::ColorMapReversed},
  };
  // Each round uses a fresh object with exactly one switch on and expects that getter alone to
  // report true.
  for (size_t on = 0; on < std::size(switches); ++on) {
    ParameterView_Output output;
    (output.*switches[on].first)(true);
    for (size_t i = 0; i < std::size(switches); ++i)
      EXPECT_EQ((output.*switches[i].second)(), i == on) << on << " " << i;
  }
}

// Setters neither clamp nor reorder. A glare range from 780 down to 380, a negative intensity, NaN
// and an unknown stage id all come back unchanged.
TEST(ParameterViews, ValuesAreStoredAsGivenEvenOutsideTheControlsRanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ParameterView_Output output;
  output.GammaCorrection(true);
  output.DisplayOutput(static_cast<DisplayOutputId>(7));  // no such stage: the panel shows Output
  output.ShowIntermediateResults(true);
  output.GlareIntensity(-1.0f);
  output.InverseOutputGamma(true);
  output.ColorMapReversed(true);
  EXPECT_TRUE(output.GammaCorrection());
  EXPECT_EQ(static_cast<int32_t>(output.DisplayOutput()), 7);
  EXPECT_TRUE(output.ShowIntermediateResults());
  EXPECT_EQ(output.GlareIntensity(), -1.0f);
  EXPECT_TRUE(output.InverseOutputGamma());
  EXPECT_TRUE(output.ColorMapReversed());
  output.DisplayOutput(DisplayOutputId::Output);
  // Output is stored as -2, the same id DisplayOutputView maps to the Output text.
  EXPECT_EQ(static_cast<int32_t>(output.DisplayOutput()), -2);

  ParameterView_Glare glare;
  glare.WavelengthFrom(780.0f);
  glare.WavelengthTo(380.0f);
  EXPECT_EQ(glare.WavelengthFrom(), 780.0f);
  EXPECT_EQ(glare.WavelengthTo(), 380.0f);

  ParameterView_Blob blob;
  blob.BlobThreshold(nan);
  blob.LightThreshold(2.5f);
  // NaN compares unequal to itself, so EXPECT_EQ could never pass here; isnan checks it instead.
  EXPECT_TRUE(std::isnan(blob.BlobThreshold()));
  EXPECT_EQ(blob.LightThreshold(), 2.5f);

  ParameterView_Mantiuk06 mantiuk06;
  mantiuk06.ContrastFactor(-0.4f);
  EXPECT_EQ(mantiuk06.ContrastFactor(), -0.4f);
}

// One reference property of a snapshot: its getter and setter on a holder.
template <class Holder, class T>
struct ReferenceProperty {
  std::function<std::shared_ptr<T>(const Holder&)> get;
  std::function<void(Holder&, std::shared_ptr<T>)> set;
};

// Walks one reference property through set, setting the same object again, replacing, setting null
// and destroying the holder. It uses use_count and weak_ptr expiry to see how many references the
// holder keeps.
template <class Holder, class T>
void CheckReferenceProperty(const ReferenceProperty<Holder, T>& property, std::function<std::shared_ptr<T>()> make) {
  Holder holder;
  auto first = make();
  std::weak_ptr<T> firstWeak = first;
  property.set(holder, first);
  EXPECT_EQ(property.get(holder), first);
  EXPECT_EQ(first.use_count(), 2) << "the holder keeps one reference";

  property.set(holder, first);
  EXPECT_EQ(first.use_count(), 2) << "setting the object already held changes nothing";
  EXPECT_EQ(property.get(holder), first);

  // After this the holder's copy is the only owner, so firstWeak can expire only when the holder
  // lets go.
  first.reset();
  EXPECT_FALSE(firstWeak.expired()) << "the holder's reference keeps the object alive";

  // make must return a new object on each call; a shared one would keep firstWeak alive after the
  // replace.
  auto second = make();
  property.set(holder, second);
  EXPECT_TRUE(firstWeak.expired()) << "replacing releases the previous object";
  EXPECT_EQ(property.get(holder), second);

  std::weak_ptr<T> secondWeak = second;
  // The local reference is dropped first, so that only the holder owns the second object when null
  // is set.
  second.reset();
  property.set(holder, nullptr);
  EXPECT_TRUE(secondWeak.expired()) << "null releases the held object";
  EXPECT_EQ(property.get(holder), nullptr);
  // Setting null on an empty property is allowed and leaves it null.
  property.set(holder, nullptr);
  EXPECT_EQ(property.get(holder), nullptr);

  {
    auto held = make();
    std::weak_ptr<T> heldWeak = held;
    // The holder lives on the heap so it can be destroyed inside this block and the effect checked
    // at once.
    auto owner = std::make_unique<Holder>();
    property.set(*owner, std::move(held));
    owner.reset();
    EXPECT_TRUE(heldWeak.expired()) << "destroying the holder releases what it holds";
  }
}

TEST(ParameterViews, SelectedColorMapHoldsOneReference) {
  // Maps come from CreateColorMap, and the checker needs each call to give a separate map.
  CheckReferenceProperty<ParameterView_Output, ColorMap>(
      {[](const ParameterView_Output& o) { return o.SelectedColorMap(); },
       [](ParameterView_Output& o, std::shared_ptr<ColorMap> v) { o.SelectedColorMap(std::move(v)); }},
      [] { return CreateColorMap(1); });
}

// Each of the four group properties is checked the same way, holding fresh default-built groups.
TEST(ParameterViews, ParametersViewHoldsOneReferenceToEachGroup) {
  CheckReferenceProperty<ParametersView, ParameterView_Output>(
      {[](const ParametersView& p) { return p.Output(); },
       [](ParametersView& p, std::shared_ptr<ParameterView_Output> v) { p.Output(std::move(v)); }},
      [] { return std::make_shared<ParameterView_Output>(); });
  CheckReferenceProperty<ParametersView, ParameterView_Glare>(
      {[](const ParametersView& p) { return p.Glare(); },
       [](ParametersView& p, std::shared_ptr<ParameterView_Glare> v) { p.Glare(std::move(v)); }},
      [] { return std::make_shared<ParameterView_Glare>(); });
  CheckReferenceProperty<ParametersView, ParameterView_Blob>(
      {[](const ParametersView& p) { return p.Blob(); },
       [](ParametersView& p, std::shared_ptr<ParameterView_Blob> v) { p.Blob(std::move(v)); }},
      [] { return std::make_shared<ParameterView_Blob>(); });
  CheckReferenceProperty<ParametersView, ParameterView_Mantiuk06>(
      {[](const ParametersView& p) { return p.Mantiuk06(); },
       [](ParametersView& p, std::shared_ptr<ParameterView_Mantiuk06> v) { p.Mantiuk06(std::move(v)); }},
      [] { return std::make_shared<ParameterView_Mantiuk06>(); });
}

}  // namespace
}  // namespace Lumivex
