/*
 * Exercises the main page through its fixture: each test builds a page with MakePage, reaches its
 * controls by object name through Element, drives them, and checks the requests the fixture
 * records, the panel's state and which widgets are enabled. A step usually starts with Take, after
 * which requests and Count hold only what that step issued; ProcessPending and ProcessUntil run
 * the event loop so that queued completions, progress reports and file picks land. Panel members
 * the page never reads back are reached through small subclasses whose using-declarations yield
 * member pointers that work on any HdrPanel. Report builds progress reports for the progress
 * tests.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>

#include "PageTestSupport.h"
#include "colormaps/BuiltInColorMaps.h"
#include "engine/glare/WavelengthToRgb.h"
#include "platform/controls/Controls.h"
#include "platform/markup/LinearGradientBrush.h"
#include "platform/pickers/ScriptedFilePicker.h"

namespace apptest {
namespace {

using Controls::Slider;
using Controls::ToggleSwitch;
using Lumivex::MainPage;
using Lumivex::RequestKind;

// A report with the five stage values in page order and a status key.
Lumivex::UpdateProgress Report(double loading, double tonemapping, double blobs, double glaring, double displaying,
                               const wchar_t* status) {
  // Fields not set here keep their default; the parameters follow the order of the stage bars:
  // loading, tone mapping, blob detection, glaring, displaying.
  Lumivex::UpdateProgress progress;
  progress.LoadingProgress = loading;
  progress.TonemappingProgress = tonemapping;
  progress.BlobdetectionProgress = blobs;
  progress.GlaringProgress = glaring;
  progress.DisplayingProgress = displaying;
  progress.Status = status;
  return progress;
}

// Stages and ColorMaps are static lists, so a second page must see the very same objects, not
// copies.
TEST_F(PageTest, ListsAreSharedAndInTheirOrder) {
  page = MakePage();
  auto second = MakePage();
  const auto& stages = *MainPage::Stages();
  // Expected stage ids in list order; the size check comes first so a short list fails before
  // indexing past its end.
  const std::vector<int32_t> ids = {-2, -1, 0, 133, 128, 129, 130, 131, 132};
  ASSERT_EQ(stages.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(stages[i]->Id(), ids[i]) << i;

  const auto& maps = *MainPage::ColorMaps();
  ASSERT_EQ(maps.size(), 67u);
  EXPECT_EQ(maps[0]->GetStringRepresentation(), L"magma");
  // Entry 1 is a null map: it shows as empty text in the combo box and, in ColorBarAndSelectedMap,
  // as a black bar with no map in the request.
  EXPECT_EQ(maps[1], nullptr);
  // Spot checks pairing list entries with CreateColorMap indices; the offset is two up to entry 5
  // and one from entry 6, so the checks cover both sides of that step and the last entry, 66.
  const std::pair<size_t, uint32_t> entries[] = {{2, 0}, {5, 3}, {6, 5}, {66, 65}};
  for (auto [entry, index] : entries) {
    EXPECT_EQ(maps[entry]->GetStringRepresentation(), Lumivex::CreateColorMap(index)->GetStringRepresentation());
  }
  // Both pages must point their combo boxes at the shared lists by pointer, start on entry 0 and
  // render entry 1 as an empty string.
  for (MainPage* p : {page.get(), second.get()}) {
    auto* stagesBox = p->findChild<Controls::ListComboBox*>("displayOutputComboBox");
    auto* mapsBox = p->findChild<Controls::ListComboBox*>("colorMapComboBox");
    EXPECT_EQ(stagesBox->itemsSource(), MainPage::Stages());
    EXPECT_EQ(mapsBox->itemsSource(), MainPage::ColorMaps());
    EXPECT_EQ(stagesBox->currentIndex(), 0);
    EXPECT_EQ(mapsBox->currentIndex(), 0);
    EXPECT_EQ(mapsBox->itemText(0), "magma");
    EXPECT_EQ(mapsBox->itemText(1), "");
    EXPECT_EQ(stagesBox->itemText(3), "Tone-mapped image");
  }
}

// The radius the page hands the panel, which nothing on the page reads back.
struct PanelRadius : Lumivex::HdrPanel {
  using Lumivex::HdrPanel::pointerRadius;
};

TEST_F(PageTest, PointerRadiusIsTheSliderValueTruncatedTowardZero) {
  page = MakePage();
  auto* slider = Element<Slider>("pointerRadiusSlider");
  // Taking the address through PanelRadius gives a pointer typed on HdrPanel, so it applies to the
  // page's panel without casting the panel itself.
  const std::atomic<int32_t> Lumivex::HdrPanel::*radius = &PanelRadius::pointerRadius;
  const std::pair<double, int32_t> cases[] = {{25.7, 25}, {40.2, 40}, {12.9, 12}, {30.0, 30}};
  for (auto [value, expected] : cases) {
    Take();
    slider->setValue(value);
    ProcessPending();
    EXPECT_EQ((page->Panel()->*radius).load(), expected) << value;
    // The radius goes straight to the panel; checking requests after Take shows the slider starts
    // no processing or show request.
    EXPECT_TRUE(requests.empty()) << value;  // no request is issued
  }
}

// The flag that keeps the flicker animation going and the stage the panel
// shows, which nothing on the page reads back.
struct PanelFlags : Lumivex::HdrPanel {
  using Lumivex::HdrPanel::animationRunning;
  using Lumivex::HdrPanel::glareShown;
};

TEST_F(PageTest, FlickerSwitchSetsTheAnimationFlagAndIssuesItsRequest) {
  page = MakePage();
  const std::atomic<bool> Lumivex::HdrPanel::*running = &PanelFlags::animationRunning;
  auto* flicker = Element<ToggleSwitch>("flickerSwitch");
  // A completed run with a result enables the result controls, without which the flicker switch
  // would not act.
  page->OnProcessingCompleted(true);
  ASSERT_FALSE(Element<ToggleSwitch>("glareSwitch")->isOn());
  struct Case {
    bool on;
    RequestKind request;
  };
  // Off shows the result with glare, whatever the glare switch shows.
  const Case cases[] = {{true, RequestKind::FlickerAnimation}, {false, RequestKind::ShowResultWithGlare}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    Take();
    flicker->setOn(c.on);
    // The flag is checked right after setOn, before the event loop runs, so the switch must set it
    // synchronously.
    EXPECT_EQ((page->Panel()->*running).load(), c.on);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, c.request);
    ProcessPending();
    // Restores the completed state so the next case starts with the result controls enabled again.
    page->OnProcessingCompleted(true);
  }
  // The button runs one pass and leaves the flag alone.
  Take();
  Element<QPushButton>("flickerButton")->click();
  // After the off case the flag is false, and the button must leave it that way while still
  // issuing one flicker request.
  EXPECT_FALSE((page->Panel()->*running).load());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, RequestKind::FlickerAnimation);
  ProcessPending();
}

// Calls StartPanelRequest directly rather than through the page's controls, so only the panel
// operation is under test.
TEST_F(PageTest, ShowRequestsStartThePanelOperationOfTheirKind) {
  page = MakePage(true);
  Lumivex::HdrPanel* panel = page->Panel();
  const std::atomic<bool> Lumivex::HdrPanel::*shown = &PanelFlags::glareShown;
  const std::pair<RequestKind, bool> cases[] = {{RequestKind::ShowResultWithoutGlare, false},
                                                {RequestKind::ShowResultWithGlare, true},
                                                {RequestKind::ShowResultWithoutGlare, false}};
  for (auto [kind, withGlare] : cases) {
    SCOPED_TRACE(withGlare);
    const Lumivex::ProcessingOperation op = Lumivex::StartPanelRequest(panel, kind, page->CreateParametersView());
    ASSERT_TRUE(op);
    // The glare flag is only read once the operation has left the Started state.
    ASSERT_TRUE(ProcessUntil([&] { return op.Status() != Windows::Foundation::AsyncStatus::Started; }));
    EXPECT_EQ((panel->*shown).load(), withGlare);
  }
  // A null panel gives an empty operation instead of starting anything.
  EXPECT_FALSE(Lumivex::StartPanelRequest(nullptr, RequestKind::ShowResultWithGlare, page->CreateParametersView()));
}

// Writes the defaults twice and then once more after changing switches, checking how many requests
// each write issues and what the last snapshot holds.
TEST_F(PageTest, DefaultsIssueTheirRequestsWithTheDefaultSnapshot) {
  page = MakePage();
  Take();
  page->SetDefaultParameters();
  ProcessPending();
  // Contrast, intermediate results, intensity, the two thresholds and the
  // upper wavelength change; the other writes meet their value already.
  EXPECT_EQ(Count(RequestKind::Processing), 6u);
  EXPECT_EQ(requests.size(), 6u);
  // The last request's snapshot carries every default, since each request takes a full copy of the
  // current parameters.
  const auto p = requests.back().parameters;
  // The slider holds 0.4f widened to double, which is 0.4000000059604645, so the value goes
  // through float before reaching the slider.
  EXPECT_EQ(Element<Slider>("contrastFactorSlider")->value(), 0.4000000059604645);
  EXPECT_EQ(p->Mantiuk06()->ContrastFactor(), 0.4f);
  EXPECT_EQ(p->Output()->GlareIntensity(), 1.0f);
  EXPECT_EQ(p->Blob()->BlobThreshold(), 0.12f);
  EXPECT_EQ(p->Blob()->LightThreshold(), 0.6f);
  EXPECT_EQ(p->Glare()->WavelengthFrom(), 380.0f);
  EXPECT_EQ(p->Glare()->WavelengthTo(), 770.0f);
  EXPECT_TRUE(p->Output()->ShowIntermediateResults());
  EXPECT_FALSE(p->Output()->GammaCorrection());
  EXPECT_EQ(p->Output()->DisplayOutput(), Lumivex::DisplayOutputId::Output);
  EXPECT_EQ(p->Output()->SelectedColorMap(), MainPage::ColorMaps()->front());
  EXPECT_EQ(Element<Slider>("pointerRadiusSlider")->value(), 25.0);
  // A second write of the same defaults changes nothing and issues nothing.
  Take();
  // Every control already holds its default, so no write changes a value and no request follows.
  page->SetDefaultParameters();
  EXPECT_TRUE(requests.empty());

  // Switches and boxes left on are written back off; the manual-update box
  // goes off before the reverse switch, so the last request sees them all off.
  auto* reverse = Element<ToggleSwitch>("reverseColorMapSwitch");
  auto* gamma = Element<ToggleSwitch>("gammaCorrectionSwitch");
  auto* inverse = Element<ToggleSwitch>("inverseOutputGammaSwitch");
  auto* manual = Element<QCheckBox>("manualUpdateCheckBox");
  // These switches and the manual box are off by default; turning them on gives the third write
  // something to undo.
  for (ToggleSwitch* s : {reverse, gamma, inverse}) s->setOn(true);
  manual->setChecked(true);
  Take();
  page->SetDefaultParameters();
  // The write turns them off synchronously: the checks run before ProcessPending.
  for (ToggleSwitch* s : {reverse, gamma, inverse}) EXPECT_FALSE(s->isOn()) << s->objectName().toStdString();
  EXPECT_FALSE(manual->isChecked());
  ASSERT_FALSE(requests.empty());
  // Only the last request is checked, since earlier ones may still see the reverse switch on.
  const auto last = requests.back().parameters->Output();
  EXPECT_FALSE(last->ColorMapReversed());
  EXPECT_FALSE(last->GammaCorrection());
  EXPECT_FALSE(last->InverseOutputGamma());
  ProcessPending();
}

// In manual-update mode parameter changes issue nothing until the update button is pressed;
// leaving the mode issues one request and restores immediate updates.
TEST_F(PageTest, ManualUpdateGate) {
  page = MakePage();
  page->SetDefaultParameters();
  auto* manual = Element<QCheckBox>("manualUpdateCheckBox");
  auto* update = Element<QPushButton>("updateButton");
  auto* contrast = Element<Slider>("contrastFactorSlider");
  manual->setChecked(true);
  // Checking the manual box enables the update button at once.
  EXPECT_TRUE(update->isEnabled());
  Take();
  struct Case {
    const char* what;
    std::function<void()> act;
    size_t requests;
  };
  // Order matters: the update button must come while manual mode is on, and the last slider change
  // after leaving it, when it issues again.
  const Case cases[] = {
      {"slider in manual mode", [&] { contrast->setValue(0.7); }, 0},
      {"colour map in manual mode", [&] { Element<QComboBox>("colorMapComboBox")->setCurrentIndex(3); }, 0},
      {"update button", [&] { update->click(); }, 1},
      {"leaving manual mode", [&] { manual->setChecked(false); }, 1},
      {"slider after manual mode", [&] { contrast->setValue(0.2); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Take();
    c.act();
    // Only processing requests are counted, so other kinds a step may issue don't affect the
    // check.
    EXPECT_EQ(Count(RequestKind::Processing), c.requests);
    ProcessPending();
  }
  // Leaving manual mode turned the update button off again.
  EXPECT_FALSE(update->isEnabled());
}

// Checks which controls a completion enables for each result: false enables the input controls,
// true adds the result controls, and a later false disables only the result controls.
TEST_F(PageTest, EnableOrdersAfterTrueAndFalse) {
  page = MakePage();
  // Parameter controls are enabled by any issued processing request and stay on after a later
  // false result.
  const char* parameterControls[] = {
      "contrastFactorSlider", "inverseOutputGammaSwitch", "gammaCorrectionSwitch", "glareIntensitySlider",
      "blobThresholdSlider",  "lightThresholdSlider",     "displayOutputComboBox", "saveButton",
      "detailsButton",        "wavelengthFromSlider",     "wavelengthToSlider",    "reverseColorMapSwitch",
      "colorMapComboBox"};
  // Result controls are enabled only while a result is available.
  const char* resultControls[] = {"lightSourceAnimationButton", "flickerButton", "glareSwitch", "flickerSwitch",
                                  "pointerRadiusSlider"};
  // The constructor's list selections issued requests, which enabled the
  // parameter controls; the result controls wait for a result.
  for (const char* name : parameterControls) EXPECT_TRUE(Element<QWidget>(name)->isEnabled()) << name;
  for (const char* name : resultControls) EXPECT_FALSE(Element<QWidget>(name)->isEnabled()) << name;
  EXPECT_TRUE(Element<QWidget>("logButton")->isEnabled());
  // Disables everything by hand so that each later check shows what the completion itself turns
  // on.
  for (const char* name : parameterControls) Element<QWidget>(name)->setEnabled(false);
  for (const char* name : {"openButton", "showIntermediateResultsCheckBox", "manualUpdateCheckBox"}) {
    Element<QWidget>(name)->setEnabled(false);
  }

  // With no earlier run the parameter controls stay disabled, while the open button and the two
  // checkboxes come back.
  page->OnProcessingCompleted(false);
  for (const char* name : parameterControls) EXPECT_FALSE(Element<QWidget>(name)->isEnabled()) << name;
  for (const char* name : {"openButton", "showIntermediateResultsCheckBox", "manualUpdateCheckBox"}) {
    EXPECT_TRUE(Element<QWidget>(name)->isEnabled()) << name;
  }
  for (const char* name : resultControls) EXPECT_FALSE(Element<QWidget>(name)->isEnabled()) << name;
  EXPECT_FALSE(page->ResultAvailable());

  page->OnProcessingCompleted(true);
  for (const char* name : parameterControls) EXPECT_TRUE(Element<QWidget>(name)->isEnabled()) << name;
  for (const char* name : resultControls) EXPECT_TRUE(Element<QWidget>(name)->isEnabled()) << name;
  EXPECT_TRUE(page->ResultAvailable());
  // The update button is enabled only in manual mode, which is off here.
  EXPECT_FALSE(Element<QWidget>("updateButton")->isEnabled());  // not in manual mode

  // A false result after a run keeps the parameter controls enabled.
  page->OnProcessingCompleted(false);
  for (const char* name : parameterControls) EXPECT_TRUE(Element<QWidget>(name)->isEnabled()) << name;
  for (const char* name : resultControls) EXPECT_FALSE(Element<QWidget>(name)->isEnabled()) << name;
  EXPECT_FALSE(page->ResultAvailable());
}

// Each kind of request is made to fail through nextFails; its completion must then behave like
// OnProcessingCompleted(false).
TEST_F(PageTest, AnOperationEndingWithAnErrorCompletesAsFalseForEveryKind) {
  page = MakePage();
  struct Kind {
    const char* what;
    std::function<void()> issue;
    // A processing request enables the parameter controls when it starts, so only that kind leaves
    // the slider enabled after the fault.
    bool enablesParameterControls;  // only a processing request, at its start
  };
  const Kind kinds[] = {
      {"processing", [&] { page->StartProcessing(true); }, true},
      {"light-source animation", [&] { Element<QPushButton>("lightSourceAnimationButton")->click(); }, false},
      {"flicker animation", [&] { Element<QPushButton>("flickerButton")->click(); }, false},
      {"show result", [&] { page->ShowResult(true); }, false},
  };
  auto* contrast = Element<QWidget>("contrastFactorSlider");
  auto* update = Element<QWidget>("updateButton");
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    // Resets the state between kinds: a result is available and the slider is disabled so the
    // start of a processing request can be seen.
    page->OnProcessingCompleted(true);
    contrast->setEnabled(false);
    // The completion turns the update button off (no manual update) and the
    // result flag false: waiting for either ends whichever of them a fault keeps.
    update->setEnabled(true);
    nextFails = true;
    Take();
    k.issue();
    EXPECT_EQ(requests.size(), 1u);
    // Waits on either sign of the completion, so a fault that leaves one of them unchanged still
    // ends the wait and fails the checks below.
    ASSERT_TRUE(ProcessUntil([&] { return !update->isEnabled() || !page->ResultAvailable(); }));
    EXPECT_FALSE(page->ResultAvailable());
    EXPECT_TRUE(Element<QWidget>("openButton")->isEnabled());
    // Result controls follow the false completion, so the glare switch is off.
    EXPECT_FALSE(Element<QWidget>("glareSwitch")->isEnabled());
    EXPECT_EQ(contrast->isEnabled(), k.enablesParameterControls);
  }
}

// Checks the total bar, the stage bars and the status text after queued reports, and that a report
// before navigation is dropped.
TEST_F(PageTest, ProgressShowsTheMeanAndTheStatusText) {
  page = MakePage();
  auto* total = Element<Controls::ProgressBar>("totalProgressBar");
  const double totalBefore = total->progress();
  // Before the first navigation the page has no dispatcher: the report is dropped.
  const Lumivex::UpdateProgress early = Report(70, 70, 70, 70, 70, L"StatusDoneString");
  page->OnProcessingProgress(early);
  ProcessPending();
  EXPECT_EQ(total->progress(), totalBefore);
  EXPECT_NE(Element<Controls::ProgressBar>("loadingProgressBar")->progress(), 70.0);

  // Navigation gives the page its dispatcher; from then on reports are queued to it.
  page->OnNavigatedTo(std::any());
  // Total is the mean of the five values: (100 + 100 + 0 + 0 + 50) / 5 = 50.
  const Lumivex::UpdateProgress progress = Report(100, 100, 0, 0, 50, L"StatusGlaringString3");
  page->OnProcessingProgress(progress);
  // Queued: nothing changes until the dispatcher runs it.
  EXPECT_NE(Element<QLabel>("statusText")->text(), "Status: Glare of light source 3");
  // Waits for the looked-up status only, so a wrong prefix fails instead of waiting.
  ASSERT_TRUE(ProcessUntil([&] { return Element<QLabel>("statusText")->text().endsWith("Glare of light source 3"); }));
  // The status key is looked up to its text and prefixed with "Status: ".
  EXPECT_EQ(Element<QLabel>("statusText")->text(), "Status: Glare of light source 3");
  EXPECT_EQ(Element<Controls::ProgressBar>("totalProgressBar")->progress(), 50.0);
  EXPECT_EQ(Element<Controls::ProgressBar>("displayingProgressBar")->progress(), 50.0);
  EXPECT_EQ(Element<Controls::ProgressBar>("loadingProgressBar")->progress(), 100.0);

  // Each stage bar shows its own value.
  const Lumivex::UpdateProgress distinct = Report(10, 20, 30, 40, 90, L"StatusDoneString");
  page->OnProcessingProgress(distinct);
  ASSERT_TRUE(ProcessUntil([&] { return Element<QLabel>("statusText")->text().endsWith("Done"); }));
  EXPECT_EQ(Element<QLabel>("statusText")->text(), "Status: Done");
  // The mean of 10, 20, 30, 40 and 90 is 190 / 5 = 38.
  EXPECT_EQ(total->progress(), 38.0);
  const std::pair<const char*, double> bars[] = {{"loadingProgressBar", 10},
                                                 {"tonemappingProgressBar", 20},
                                                 {"blobdetectionProgressBar", 30},
                                                 {"glaringProgressBar", 40},
                                                 {"displayingProgressBar", 90}};
  for (auto [name, value] : bars) EXPECT_EQ(Element<Controls::ProgressBar>(name)->progress(), value) << name;
  // Initialisation completes and enables the open button.
  ASSERT_TRUE(ProcessUntil([&] { return Element<QWidget>("openButton")->isEnabled(); }));
}

// The fixture attaches nextProgress to the next request; the page must show it only for a
// processing request.
TEST_F(PageTest, OnlyProcessingRequestsShowTheirProgress) {
  page = MakePage();
  page->OnNavigatedTo(std::any());
  auto* status = Element<QLabel>("statusText");
  auto* loading = Element<Controls::ProgressBar>("loadingProgressBar");
  auto* update = Element<QWidget>("updateButton");
  struct Kind {
    const char* what;
    std::function<void()> issue;
    bool shown;
  };
  const Kind kinds[] = {
      {"light-source animation", [&] { Element<QPushButton>("lightSourceAnimationButton")->click(); }, false},
      {"flicker animation", [&] { Element<QPushButton>("flickerButton")->click(); }, false},
      {"show result without glare", [&] { page->ShowResult(false); }, false},
      {"show result with glare", [&] { page->ShowResult(true); }, false},
      {"processing", [&] { page->StartProcessing(true); }, true},
  };
  // Every request completes false, which turns the update button off and clears the result flag,
  // giving the wait below a signal.
  nextResult = false;
  double value = 10.0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    Lumivex::UpdateProgress progress;
    // Each kind gets its own loading value, 11 up to 15, so a value shown by an earlier kind can't
    // pass for this one.
    progress.LoadingProgress = ++value;
    progress.Status = L"StatusDoneString";
    nextProgress = progress;
    const QString statusBefore = status->text();
    const double loadingBefore = loading->progress();
    // Re-arms both signals that the false completion clears, so the wait below ends only on this
    // kind's completion.
    page->EnableResultControls(true);
    update->setEnabled(true);
    Take();
    k.issue();
    ASSERT_EQ(requests.size(), 1u);
    // The report is queued before the completion, which runs after it; the
    // completion turns the update button off and the result flag false.
    ASSERT_TRUE(ProcessUntil([&] { return !update->isEnabled() || !page->ResultAvailable(); }));
    // Runs anything still queued, so a report that would wrongly be shown has landed before the
    // checks.
    ProcessPending();
    EXPECT_EQ(loading->progress(), k.shown ? value : loadingBefore);
    EXPECT_EQ(status->text(), k.shown ? QString("Status: Done") : statusBefore);
  }
  // Clears the scripted report so later requests carry none.
  nextProgress.reset();
  ASSERT_TRUE(ProcessUntil([&] { return Element<QWidget>("openButton")->isEnabled(); }));
}

// A second InitializeComponent must not build a second set of widgets: the panel stays the same
// object and names stay unique.
TEST_F(PageTest, MarkupIsLoadedOncePerPage) {
  page = MakePage();
  Lumivex::HdrPanel* panel = page->Panel();
  page->InitializeComponent();
  EXPECT_EQ(page->Panel(), panel);
  EXPECT_EQ(page->findChildren<Lumivex::HdrPanel*>().size(), 1);
  EXPECT_EQ(page->findChildren<Controls::Slider*>("contrastFactorSlider").size(), 1);
}

// Checks that the spectrum legend follows the two wavelength sliders and that the lower end can
// never exceed the upper in any request.
TEST_F(PageTest, WavelengthRangeRuleAndLegend) {
  page = MakePage();
  page->SetDefaultParameters();
  auto* from = Element<Slider>("wavelengthFromSlider");
  auto* to = Element<Slider>("wavelengthToSlider");
  auto* legend = Element<Controls::Shape>("spectrumLegend");

  // Every stop k sits at k / 32 and shows the colour of the wavelength that
  // far along the range; the channels are the truncated bytes of 255 x value.
  auto expectLegend = [&](double lower, double upper) {
    // The legend must be a gradient; a different brush type fails here instead of crashing below.
    const auto brush = std::dynamic_pointer_cast<Markup::LinearGradientBrush>(legend->fill());
    ASSERT_NE(brush, nullptr);
    const auto stops = brush->GradientStops();
    ASSERT_EQ(stops->Size(), 33u);
    for (size_t k = 0; k < 33; ++k) {
      const double offset = static_cast<double>(k) / 32.0;
      // Stop 16 has offset 0.5, so for 380 to 770 nm it shows 380 + 390 × 0.5 = 575 nm.
      const auto rgb = Lumivex::WavelengthToRgb(static_cast<float>(lower + (upper - lower) * offset));
      const Markup::Color c = stops->GetAt(k)->Color();
      EXPECT_EQ(stops->GetAt(k)->Offset(), offset) << k;
      EXPECT_EQ(c.A, 255) << k;
      // The channel is computed in float and truncated to a byte, so the page must round the same
      // way to match exactly.
      EXPECT_EQ(c.R, static_cast<uint8_t>(255.0f * rgb[0])) << lower << " to " << upper << " stop " << k;
      EXPECT_EQ(c.G, static_cast<uint8_t>(255.0f * rgb[1])) << lower << " to " << upper << " stop " << k;
      EXPECT_EQ(c.B, static_cast<uint8_t>(255.0f * rgb[2])) << lower << " to " << upper << " stop " << k;
    }
  };
  expectLegend(380.0, 770.0);
  const auto stops = std::dynamic_pointer_cast<Markup::LinearGradientBrush>(legend->fill())->GradientStops();
  // 575 nm is a saturated yellow, far from the near-black ends.
  EXPECT_GT(stops->GetAt(16)->Color().R, 200);
  EXPECT_GT(stops->GetAt(16)->Color().G, 100);

  Take();
  to->setValue(450.0);
  // The lower end moves above the upper one (450), so the upper is raised to match: both read 500.
  from->setValue(500.0);  // carries the upper one along
  EXPECT_EQ(to->value(), 500.0);
  // The upper end may not go below the lower one, so 420 is pushed back to 500 and the lower end
  // stays.
  to->setValue(420.0);  // pushed back
  EXPECT_EQ(to->value(), 500.0);
  EXPECT_EQ(from->value(), 500.0);
  // Equal ends: every stop has one colour.
  const auto equal = std::dynamic_pointer_cast<Markup::LinearGradientBrush>(legend->fill())->GradientStops();
  // With both ends at 500 nm every stop shows the same wavelength, hence one colour.
  for (size_t k = 0; k < 33; ++k) EXPECT_EQ(equal->GetAt(k)->Color(), equal->GetAt(0)->Color()) << k;
  // Each request issued while the ends were pushed around must still hold lower ≤ upper.
  for (const Request& r : requests)
    EXPECT_LE(r.parameters->Glare()->WavelengthFrom(), r.parameters->Glare()->WavelengthTo());
  // A range whose stops fall between whole nanometres.
  to->setValue(701.0);
  from->setValue(433.0);
  ASSERT_LT(from->value(), to->value());
  expectLegend(from->value(), to->value());
}

// The null entry shows a solid opaque black bar; the reverse switch flips the gradient and keeps
// the selected map.
TEST_F(PageTest, ColorBarAndSelectedMap) {
  page = MakePage();
  auto* box = Element<QComboBox>("colorMapComboBox");
  auto* bar = Element<Controls::Shape>("colorBar");
  auto* reverse = Element<ToggleSwitch>("reverseColorMapSwitch");
  Take();
  box->setCurrentIndex(1);
  const auto black = std::dynamic_pointer_cast<Markup::SolidColorBrush>(bar->fill());
  ASSERT_NE(black, nullptr);
  // The colour is written alpha first: opaque black.
  EXPECT_EQ(black->Color(), (Markup::Color{255, 0, 0, 0}));
  ASSERT_EQ(requests.size(), 1u);
  // Selecting the null entry issues one request whose snapshot has no map.
  EXPECT_EQ(requests[0].parameters->Output()->SelectedColorMap(), nullptr);

  box->setCurrentIndex(0);
  // The forward stops are taken before the switch so the two gradients can be compared.
  auto forward = std::dynamic_pointer_cast<Markup::LinearGradientBrush>(bar->fill())->GradientStops();
  Take();
  reverse->setOn(true);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].parameters->Output()->ColorMapReversed());
  EXPECT_EQ(requests[0].parameters->Output()->SelectedColorMap(), MainPage::ColorMaps()->front());
  auto reversed = std::dynamic_pointer_cast<Markup::LinearGradientBrush>(bar->fill())->GradientStops();
  ASSERT_EQ(forward->Size(), reversed->Size());
  // The first forward colour equals the last reversed one, and the first colours differ, so the
  // stops are really reversed, not copied.
  EXPECT_EQ(forward->GetAt(0)->Color(), reversed->GetAt(reversed->Size() - 1)->Color());
  EXPECT_NE(forward->GetAt(0)->Color(), reversed->GetAt(0)->Color());
}

// Pressing S toggles the glare switch and issues show requests; the count depends on whether the
// switch was turned on by the key or by the pointer.
TEST_F(PageTest, SKeySequences) {
  page = MakePage();
  auto* glare = Element<ToggleSwitch>("glareSwitch");
  const auto press = [&](int key) {
    // Keys reach the widget that has the focus, else the window.
    QWidget* focus = page->window()->focusWidget();
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(focus ? focus : page.get(), &event);
  };
  const auto shows = [&](RequestKind kind) { return Count(kind); };

  // No result yet, so the glare switch is disabled and S does nothing.
  press(Qt::Key_S);  // switch disabled: nothing
  EXPECT_TRUE(requests.empty());
  page->OnProcessingCompleted(true);
  Take();
  // Keys other than S are ignored.
  press(Qt::Key_A);
  EXPECT_TRUE(requests.empty());

  // Fresh start, switch off: on, and two shows with glare.
  press(Qt::Key_S);
  EXPECT_TRUE(glare->isOn());
  // From a fresh start S turns the switch on and issues two shows with glare.
  EXPECT_EQ(shows(RequestKind::ShowResultWithGlare), 2u);
  EXPECT_EQ(requests.size(), 2u);
  ProcessPending();
  Take();
  press(Qt::Key_S);
  EXPECT_FALSE(glare->isOn());
  // The next S turns it off and issues two shows without glare.
  EXPECT_EQ(shows(RequestKind::ShowResultWithoutGlare), 2u);
  ProcessPending();

  // Switch turned on with the pointer first: the next S finds it on already.
  Lumivex::GlareKeyState() = false;
  page->OnProcessingCompleted(true);
  glare->setOn(true);
  Take();
  press(Qt::Key_S);
  EXPECT_TRUE(glare->isOn());
  // With the switch already on, S leaves it on and issues a single show with glare.
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(shows(RequestKind::ShowResultWithGlare), 1u);
  Take();
  press(Qt::Key_S);
  EXPECT_FALSE(glare->isOn());
  EXPECT_EQ(shows(RequestKind::ShowResultWithoutGlare), 2u);
  ProcessPending();
}

// A file from activation is opened without a forced request; then pointer events are filtered by
// position and result state, and each open through the button adds an ellipse.
TEST_F(PageTest, ActivatedFileIsOpenedAndPointerFilterAndOverlayShapes) {
  page = MakePage(true);
  std::vector<std::tuple<bool, float, float>> forwarded;
  QObject::connect(page.get(), &MainPage::pointerForwarded,
                   [&](bool pressed, float x, float y) { forwarded.emplace_back(pressed, x, y); });
  auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
  args->Files.emplace_back(WriteImage("first.hdr", 16, 8, 3, 2));
  // Only the first activated file is opened; the second is never written to disk.
  args->Files.emplace_back(root / "files" / "ignored.hdr");
  page->OnNavigatedTo(std::any(args));
  // Drops the requests the navigation's defaults issued, so the count below sees only the load.
  Take();  // the defaults' requests
  // The activated load issues one unforced request, which completes true.
  ASSERT_TRUE(ProcessUntil([&] { return page->ResultAvailable(); }));
  EXPECT_EQ(Count(RequestKind::Processing), 1u);
  ASSERT_TRUE(ProcessUntil([&] { return Element<QLabel>("statusText")->text().endsWith("Done"); }));
  EXPECT_EQ(Element<QLabel>("statusText")->text(), "Status: Done");
  auto* overlay = Element<Controls::OverlayPanel>("overlayPanel");
  EXPECT_EQ(overlay->ChildCount(), 0);  // an activated file adds no ellipse

  Lumivex::HdrPanel* panel = page->Panel();
  const auto send = [&](QEvent::Type type, QPointF local) {
    QMouseEvent event(type, local, panel->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &event);
  };
  struct Case {
    QEvent::Type type;
    QPointF at;
    bool resultAvailable;
    bool forwarded;
  };
  // The image is 16 by 8: presses inside [0, 16) × [0, 8) are forwarded, points on or past the
  // right or bottom edge or left of zero are not; moves are forwarded only while a result is
  // available, presses even without one.
  const Case cases[] = {
      {QEvent::MouseButtonPress, {0, 0}, true, true},      {QEvent::MouseButtonPress, {16, 0}, true, false},
      {QEvent::MouseButtonPress, {15.5, 7.5}, true, true}, {QEvent::MouseButtonPress, {4, 8}, true, false},
      {QEvent::MouseButtonPress, {-0.5, 2}, true, false},  {QEvent::MouseMove, {4, 4}, true, true},
      {QEvent::MouseMove, {4, 4}, false, false},           {QEvent::MouseButtonPress, {4, 4}, false, true},
  };
  for (const Case& c : cases) {
    forwarded.clear();
    page->EnableResultControls(c.resultAvailable);
    send(c.type, c.at);
    EXPECT_EQ(forwarded.size(), c.forwarded ? 1u : 0u)
        << c.at.x() << "," << c.at.y() << " moved " << (c.type == QEvent::MouseMove);
  }
  ASSERT_FALSE(forwarded.empty());
  // Coordinates are forwarded divided by the image size: 4 / 16 = 0.25 and 4 / 8 = 0.5.
  EXPECT_FLOAT_EQ(std::get<1>(forwarded[0]), 4.0f / 16.0f);
  EXPECT_FLOAT_EQ(std::get<2>(forwarded[0]), 4.0f / 8.0f);

  // Details and log reach the flyouts through their bindings.
  Element<QPushButton>("detailsButton")->click();
  EXPECT_EQ(Element<QLabel>("detailsWidth")->text(), "16");
  EXPECT_EQ(Element<QLabel>("detailsFileType")->text(), ".hdr");
  EXPECT_FALSE(Element<QLabel>("detailsMaxLuminance")->text().isEmpty());
  Element<QPushButton>("logButton")->click();
  // The log text is matched as the page writes it.
  EXPECT_TRUE(page->findChild<QPlainTextEdit*>("logText")->toPlainText().contains("Contructor called"));
  ProcessPending();

  // Opens through the button: a cancelled pick adds nothing, each successful
  // one a forced request and one more ellipse.
  auto picker = std::make_shared<Windows::Storage::Pickers::ScriptedFilePicker>();
  Windows::Storage::Pickers::SetFilePickerService(picker);
  auto* open = Element<QPushButton>("openButton");
  // An open through the button is forced: manual-update mode does not hold it back.
  Element<QCheckBox>("manualUpdateCheckBox")->setChecked(true);
  picker->Cancel();
  picker->Choose(WriteImage("second.hdr", 8, 8, 1, 1));
  picker->Choose(WriteImage("third.hdr", 8, 8, 2, 2));
  for (int expected : {0, 1, 2}) {
    ASSERT_TRUE(ProcessUntil([&] { return open->isEnabled(); }));
    Take();
    open->click();
    // The button is disabled as soon as it is clicked, while the pick is pending.
    EXPECT_FALSE(open->isEnabled());
    ASSERT_TRUE(
        ProcessUntil([&] { return overlay->ChildCount() == expected || (expected == 0 && open->isEnabled()); }));
    EXPECT_EQ(overlay->ChildCount(), expected);
    if (expected > 0) {
      // Issued before the ellipse is added; without it the open button stays disabled.
      ASSERT_EQ(Count(RequestKind::Processing), 1u);
      // Each open adds a 200 x 200 ellipse filled steel blue (70, 130, 180).
      const auto ellipses = overlay->findChildren<Controls::Ellipse*>(Qt::FindDirectChildrenOnly);
      ASSERT_EQ(ellipses.size(), expected);
      for (const Controls::Ellipse* ellipse : ellipses) {
        EXPECT_EQ(ellipse->size(), QSize(200, 200));
        const auto fill = std::dynamic_pointer_cast<Markup::SolidColorBrush>(ellipse->fill());
        ASSERT_NE(fill, nullptr);
        EXPECT_EQ(fill->Color(), (Markup::Color{255, 70, 130, 180}));
      }
      // The open finishes once the run delivers a result and the button is enabled again, before
      // the next pick.
      ASSERT_TRUE(ProcessUntil([&] { return page->ResultAvailable() && open->isEnabled(); }));
      EXPECT_EQ(Count(RequestKind::Processing), 1u);
    }
  }
  // Removes the scripted picker so later tests don't use it.
  Windows::Storage::Pickers::SetFilePickerService(nullptr);
}

}  // namespace
}  // namespace apptest
