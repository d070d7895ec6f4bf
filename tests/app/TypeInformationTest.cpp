/*
 * Checks the XAML metadata provider against fixed tables. Types are looked up by exact full name
 * and compared on their flags and base type. Members are looked up by type name and member name
 * joined with a dot. Activated instances are then read and written through those members. Wrong
 * names give null, while wrong instances, wrong value types, writes to read-only members and
 * activation of types that cannot be built throw HResultError.
 */
#include <gtest/gtest.h>

#include "app/XamlMetaDataProvider.h"
#include "model/Colors.h"
#include "model/DisplayOutputView.h"
#include "model/ImageDetailsView.h"
#include "platform/d3d11/ComBase.h"

namespace {

using Lumivex::XamlMetaDataProvider;

TEST(TypeInformation, EveryRowIsFoundWithItsFlagsAndNoOtherName) {
  const XamlMetaDataProvider provider;
  // A null base means the type must report no base type at all; local is checked as the opposite
  // of system.
  struct Row {
    const wchar_t* name;
    bool system, bindable, stub, constructible;
    const wchar_t* base;
  };
  // Eighteen rows, the system types among them, so each base named in a row can itself be looked
  // up.
  const Row rows[] = {
      {L"Object", true, false, false, false, nullptr},
      {L"Single", true, false, false, false, nullptr},
      {L"String", true, false, false, false, nullptr},
      {L"UInt32", true, false, false, false, nullptr},
      {L"Lumivex.Color", false, true, false, true, L"Object"},
      {L"Lumivex.IColor", false, false, true, false, nullptr},
      {L"Lumivex.HdrPanel", false, false, false, true, L"DirectXPanels.DirectXPanelBase"},
      {L"Lumivex.MainPage", false, false, false, true, L"Windows.UI.Xaml.Controls.Page"},
      {L"Lumivex.GreyValueColor", false, true, false, true, L"Object"},
      {L"Lumivex.ToBrushConverter", false, false, false, true, L"Object"},
      {L"Lumivex.ImageDetailsView", false, true, false, true, L"Object"},
      {L"Lumivex.ToStringConverter", false, false, false, true, L"Object"},
      {L"Lumivex.DisplayOutputView", false, true, false, true, L"Object"},
      {L"Windows.UI.Xaml.Controls.Page", true, false, false, false, nullptr},
      {L"DirectXPanels.DirectXPanelBase", false, false, false, false, L"Windows.UI.Xaml.Controls.SwapChainPanel"},
      {L"Windows.UI.Xaml.Controls.Panel", true, false, false, false, nullptr},
      {L"Windows.UI.Xaml.Controls.UserControl", true, false, false, false, nullptr},
      {L"Windows.UI.Xaml.Controls.SwapChainPanel", true, false, false, false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name, row.name + wcslen(row.name)));
    const auto type = provider.GetXamlType(row.name);
    // ASSERT stops the whole test here, since the checks below would dereference a null type.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->FullName(), row.name);
    EXPECT_EQ(type->IsSystemType(), row.system);
    EXPECT_EQ(type->IsLocalType(), !row.system);
    EXPECT_EQ(type->IsBindable(), row.bindable);
    EXPECT_EQ(type->IsReturnTypeStub(), row.stub);
    EXPECT_EQ(type->IsConstructible(), row.constructible);
    if (row.base) {
      ASSERT_NE(type->BaseType(), nullptr);
      EXPECT_EQ(type->BaseType()->FullName(), row.base);
    } else {
      EXPECT_EQ(type->BaseType(), nullptr);
    }
  }
  // Unlisted, differently cased, same length as a row, longer than every row.
  for (const wchar_t* name : {L"Lumivex.ColorMap", L"Lumivex.ParametersView", L"lumivex.Color", L"Lumivex.Colour",
                              L"Windows.UI.Xaml.Controls.SwapChainPanelX", L"", L"Lumivex.ParameterView_Output"}) {
    EXPECT_EQ(provider.GetXamlType(name), nullptr);
  }
  // The provider declares no XML namespace definitions.
  EXPECT_TRUE(provider.GetXmlnsDefinitions().empty());
}

TEST(TypeInformation, MembersByLongName) {
  const XamlMetaDataProvider provider;
  // The long name is the type's full name, a dot, then the member's name, matched with case.
  const auto maxRed = provider.GetMemberByLongName(L"Lumivex.ImageDetailsView.MaxRed");
  ASSERT_NE(maxRed, nullptr);
  EXPECT_EQ(maxRed->TypeName(), L"Lumivex.IColor");
  EXPECT_FALSE(maxRed->IsReadOnly());
  const auto description = provider.GetMemberByLongName(L"Lumivex.DisplayOutputView.Description");
  ASSERT_NE(description, nullptr);
  EXPECT_TRUE(description->IsReadOnly());
  EXPECT_EQ(description->TypeName(), L"String");

  // No type, wrong case, a type with no members listed, a member the type does not have, an empty
  // member name and an empty type name.
  for (const wchar_t* name : {L"MaxRed", L"Lumivex.ImageDetailsView.maxRed", L"Lumivex.ColorMap.Name",
                              L"Lumivex.HdrPanel.Width", L"Lumivex.ImageDetailsView.", L".MaxRed"}) {
    EXPECT_EQ(provider.GetMemberByLongName(name), nullptr);
  }
  const auto& details = provider.GetXamlType(L"Lumivex.ImageDetailsView")->MemberNames();
  // The member order is fixed: LogAverageLuminance first and FileName last of sixteen.
  EXPECT_EQ(details.size(), 16u);
  EXPECT_EQ(details.front(), L"LogAverageLuminance");
  EXPECT_EQ(details.back(), L"FileName");
  size_t total = 0;
  for (const wchar_t* type :
       {L"Lumivex.Color", L"Lumivex.GreyValueColor", L"Lumivex.ImageDetailsView", L"Lumivex.DisplayOutputView"}) {
    total += provider.GetXamlType(type)->MemberNames().size();
  }
  // With sixteen in the details view, the other three types hold nine members between them.
  EXPECT_EQ(total, 25u);
}

TEST(TypeInformation, GettersSettersAndActivators) {
  const XamlMetaDataProvider provider;
  // Green of a grey value sets the grey value.
  const std::any grey = provider.GetXamlType(L"Lumivex.GreyValueColor")->ActivateInstance();
  provider.GetMemberByLongName(L"Lumivex.GreyValueColor.Green")->SetValue(grey, std::any(0.3f));
  for (const wchar_t* channel : {L"Red", L"Green", L"Blue"}) {
    const std::any v = provider.GetMemberByLongName(std::wstring(L"Lumivex.GreyValueColor.") + channel)->GetValue(grey);
    EXPECT_FLOAT_EQ(std::any_cast<float>(v), 0.3f);
  }
  // Setting a channel leaves alpha at 1.
  EXPECT_FLOAT_EQ(std::any_cast<float>(provider.GetMemberByLongName(L"Lumivex.GreyValueColor.Alpha")->GetValue(grey)),
                  1.0f);

  // Each channel of a colour has its own member, writing and reading that channel.
  const std::any colour = provider.GetXamlType(L"Lumivex.Color")->ActivateInstance();
  const std::pair<const wchar_t*, float> channels[] = {
      {L"Red", 0.1f}, {L"Green", 0.2f}, {L"Blue", 0.3f}, {L"Alpha", 0.4f}};
  // All four are written before any is read, so a setter that wrote the wrong channel would show
  // in the readback.
  for (auto [channel, value] : channels) {
    provider.GetMemberByLongName(std::wstring(L"Lumivex.Color.") + channel)->SetValue(colour, std::any(value));
  }
  for (auto [channel, value] : channels) {
    const std::any v = provider.GetMemberByLongName(std::wstring(L"Lumivex.Color.") + channel)->GetValue(colour);
    EXPECT_FLOAT_EQ(std::any_cast<float>(v), value) << channel;
  }

  const std::any stage = provider.GetXamlType(L"Lumivex.DisplayOutputView")->ActivateInstance();
  // A freshly activated output view reports an id of -2.
  EXPECT_EQ(std::any_cast<std::shared_ptr<Lumivex::DisplayOutputView>>(stage)->Id(), -2);
  // Description is read-only, so any write to it throws.
  EXPECT_THROW(provider.GetMemberByLongName(L"Lumivex.DisplayOutputView.Description")->SetValue(stage, std::any()),
               HResultError);

  // Details: strings, sizes, colours (null stays null) and invalid casts.
  auto view = std::make_shared<Lumivex::ImageDetailsView>();
  // The any holds the same shared pointer as view, so writes through the members show in view's
  // accessors.
  const std::any details(view);
  provider.GetMemberByLongName(L"Lumivex.ImageDetailsView.Width")->SetValue(details, std::any(uint32_t{640}));
  provider.GetMemberByLongName(L"Lumivex.ImageDetailsView.FileName")->SetValue(details, std::any(std::wstring(L"a")));
  EXPECT_EQ(view->Width(), 640u);
  EXPECT_EQ(view->FileName(), L"a");
  const auto maxRed = provider.GetMemberByLongName(L"Lumivex.ImageDetailsView.MaxRed");
  // An unset colour member reads back as an empty any, not as an any holding a null pointer.
  EXPECT_FALSE(maxRed->GetValue(details).has_value());
  auto color = std::make_shared<Lumivex::Color>();
  // The value must be wrapped as a shared pointer to IColor, and it is read back as that very
  // object.
  maxRed->SetValue(details, std::any(std::shared_ptr<Lumivex::IColor>(color)));
  EXPECT_EQ(std::any_cast<std::shared_ptr<Lumivex::IColor>>(maxRed->GetValue(details)).get(), color.get());

  // ADD_FAILURE runs only if the read does not throw; the thrown code must be E_NOINTERFACE.
  try {
    maxRed->GetValue(grey);
    ADD_FAILURE() << "a grey value is no image details view";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.Code(), E_NOINTERFACE);
  }
  // A Color member read from a GreyValueColor instance throws as well.
  EXPECT_THROW(provider.GetMemberByLongName(L"Lumivex.Color.Red")->GetValue(grey), HResultError);
  // Width takes a uint32_t, so a float value throws.
  EXPECT_THROW(provider.GetMemberByLongName(L"Lumivex.ImageDetailsView.Width")->SetValue(details, std::any(1.0f)),
               HResultError);
  // DirectXPanelBase is not constructible, so activating it throws instead of returning an empty
  // value.
  EXPECT_THROW(provider.GetXamlType(L"DirectXPanels.DirectXPanelBase")->ActivateInstance(), HResultError);
}

}  // namespace
