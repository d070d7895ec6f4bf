/*
 * Holds the markup type table and answers the markup layer's lookups by full name. Each row of a
 * static table names a type, its base, kind, flags, the activator that creates it and its member
 * list; members carry getter and setter function pointers, made from templates, that unbox the
 * instance and value from std::any. The constructor only buckets row indices by name length; a
 * lookup compares names within one bucket and builds the XamlType on first request, caching it in
 * `types`. Building resolves the base by a further name lookup, so a chain such as HdrPanel,
 * DirectXPanelBase, SwapChainPanel is built in one request.
 */
#include "app/XamlMetaDataProvider.h"

#include <QWidget>
#include <array>

#include "app/MainPage.h"
#include "engine/HdrPanel.h"
#include "model/Colors.h"
#include "model/DisplayOutputView.h"
#include "model/ImageDetailsView.h"
#include "model/ValueConverters.h"
#include "platform/d3d11/ComBase.h"

namespace Lumivex {

namespace {

// Both unbox helpers end here, so a box of the wrong kind raises E_NOINTERFACE instead of reaching
// a member call.
[[noreturn]] void InvalidCast(const char* what) { throw HResultError(E_NOINTERFACE, what); }

// The instance as its owning class: a handle of that class, or of an interface
// whose object is of it.
template <class T>
std::shared_ptr<T> InstanceAs(const std::any& instance) {
  // A handle of T itself, but a null one falls through to the error rather than being dereferenced
  // by the caller.
  if (const auto* own = std::any_cast<std::shared_ptr<T>>(&instance)) {
    if (*own) return *own;
  } else if constexpr (std::is_base_of_v<IColor, T>) {
    if (const auto* color = std::any_cast<std::shared_ptr<IColor>>(&instance)) {
      if (auto cast = std::dynamic_pointer_cast<T>(*color)) return cast;
    }
  }
  InvalidCast("instance of another class");
}

template <class V>
V ValueAs(const std::any& value) {
  if (const auto* v = std::any_cast<V>(&value)) return *v;
  // An empty box stands for a null color; any other box is handed to UnboxColor.
  if constexpr (std::is_same_v<V, std::shared_ptr<IColor>>) {
    if (!value.has_value()) return nullptr;
    return UnboxColor(value);
  }
  InvalidCast("value of another type");
}

// std::decay_t drops the reference, so a getter returning const std::wstring& boxes a std::wstring
// copy.
template <class T, class V, V (T::*Get)() const>
std::any Read(const std::any& instance) {
  return std::any(static_cast<std::decay_t<V>>((*InstanceAs<T>(instance).*Get)()));
}

// Shared handles stay null as an empty box.
template <class T, std::shared_ptr<IColor> (T::*Get)() const>
std::any ReadColor(const std::any& instance) {
  // A null color is returned as an empty any, the null of this boundary.
  std::shared_ptr<IColor> color = (*InstanceAs<T>(instance).*Get)();
  return color ? std::any(std::move(color)) : std::any();
}

// The value is unboxed as the decayed type, so a setter taking const std::wstring& expects a boxed
// std::wstring.
template <class T, class V, void (T::*Set)(V)>
void Write(const std::any& instance, const std::any& value) {
  (*InstanceAs<T>(instance).*Set)(ValueAs<std::decay_t<V>>(value));
}

using Member = XamlMember;
using IColorHandle = std::shared_ptr<IColor>;
using Details = ImageDetailsView;

// &T::Alpha names both the getter and the setter overload; the member-pointer type in each
// template argument selects which one.
template <class T>
std::array<std::shared_ptr<const Member>, 4> ColorMembers() {
  return {
      std::make_shared<Member>(L"Alpha", L"Single", &Read<T, float, &T::Alpha>, &Write<T, float, &T::Alpha>),
      std::make_shared<Member>(L"Blue", L"Single", &Read<T, float, &T::Blue>, &Write<T, float, &T::Blue>),
      std::make_shared<Member>(L"Green", L"Single", &Read<T, float, &T::Green>, &Write<T, float, &T::Green>),
      std::make_shared<Member>(L"Red", L"Single", &Read<T, float, &T::Red>, &Write<T, float, &T::Red>),
  };
}

// L## #name turns the argument into a wide literal: LUMIVEX_COLOR_MEMBER(MinRed) makes member
// L"MinRed" of type "Lumivex.IColor".
#define LUMIVEX_COLOR_MEMBER(name)                                                            \
  std::make_shared<Member>(L## #name, L"Lumivex.IColor", &ReadColor<Details, &Details::name>, \
                           &Write<Details, IColorHandle, &Details::name>)
#define LUMIVEX_STRING_MEMBER(name)                                                                   \
  std::make_shared<Member>(L## #name, L"String", &Read<Details, const std::wstring&, &Details::name>, \
                           &Write<Details, const std::wstring&, &Details::name>)

// The member table, grouped by owning type in the order of the type rows.
struct MemberTable {
  // Each vector is the member list of one type row; rows keep pointers to them, so the table lives
  // as a static for the whole program.
  std::vector<std::shared_ptr<const Member>> color, grey, details, stage;

  MemberTable() {
    for (auto& m : ColorMembers<Color>()) color.push_back(m);
    for (auto& m : ColorMembers<GreyValueColor>()) grey.push_back(m);
    details = {
        LUMIVEX_COLOR_MEMBER(LogAverageLuminance),
        LUMIVEX_COLOR_MEMBER(AverageLuminance),
        LUMIVEX_COLOR_MEMBER(AverageColor),
        LUMIVEX_COLOR_MEMBER(MinLuminance),
        LUMIVEX_COLOR_MEMBER(MinBlue),
        LUMIVEX_COLOR_MEMBER(MinGreen),
        LUMIVEX_COLOR_MEMBER(MinRed),
        LUMIVEX_COLOR_MEMBER(MaxLuminance),
        LUMIVEX_COLOR_MEMBER(MaxBlue),
        LUMIVEX_COLOR_MEMBER(MaxGreen),
        LUMIVEX_COLOR_MEMBER(MaxRed),
        LUMIVEX_STRING_MEMBER(Format),
        std::make_shared<Member>(L"Height", L"UInt32", &Read<Details, uint32_t, &Details::Height>,
                                 &Write<Details, uint32_t, &Details::Height>),
        std::make_shared<Member>(L"Width", L"UInt32", &Read<Details, uint32_t, &Details::Width>,
                                 &Write<Details, uint32_t, &Details::Width>),
        LUMIVEX_STRING_MEMBER(FileType),
        LUMIVEX_STRING_MEMBER(FileName),
    };
    // A null setter makes this member read-only: IsReadOnly reports true and SetValue raises
    // E_NOTIMPL.
    stage = {std::make_shared<Member>(
        L"Description", L"String",
        [](const std::any& instance) { return std::any(InstanceAs<DisplayOutputView>(instance)->Description()); },
        nullptr)};
  }
};

#undef LUMIVEX_COLOR_MEMBER
#undef LUMIVEX_STRING_MEMBER

// Built once, on the first call, from TypeRows or a member lookup alike.
const MemberTable& Members() {
  static const MemberTable table;
  return table;
}

template <class T>
std::any MakeShared() {
  return std::any(std::make_shared<T>());
}

}  // namespace

struct XamlMetaDataProvider::Row {
  const wchar_t* fullName;
  // Rows with null members have no members, and a long-name lookup on them yields null.
  const wchar_t* baseName;  // null: none
  XamlTypeKind kind;
  uint32_t flags;
  XamlType::Activator activator;
  const std::vector<std::shared_ptr<const Member>>* members;
};

namespace {

constexpr uint32_t kSystem = kXamlTypeSystem;
constexpr uint32_t kLocal = kXamlTypeLocal;
// Bindable rows are local as well.
constexpr uint32_t kBindable = kXamlTypeLocal | kXamlTypeBindable;

}  // namespace

// A row's index in this vector is its index in rowsByLength and in the provider's cache.
static const std::vector<XamlMetaDataProvider::Row>& TypeRows() {
  using K = XamlTypeKind;
  // Taken before the rows are built, so the member pointers in them refer to finished vectors.
  const MemberTable& m = Members();
  static const std::vector<XamlMetaDataProvider::Row> rows = {
      {L"Object", nullptr, K::Metadata, kSystem, nullptr, nullptr},
      {L"Single", nullptr, K::Metadata, kSystem, nullptr, nullptr},
      {L"String", nullptr, K::Metadata, kSystem, nullptr, nullptr},
      {L"UInt32", nullptr, K::Metadata, kSystem, nullptr, nullptr},
      {L"Lumivex.Color", L"Object", K::Custom, kBindable, &MakeShared<Color>, &m.color},
      {L"Lumivex.IColor", nullptr, K::Custom, kLocal | kXamlTypeReturnTypeStub, nullptr, nullptr},
      {L"Lumivex.HdrPanel", L"DirectXPanels.DirectXPanelBase", K::Custom, kLocal,
       [] { return std::any(static_cast<QWidget*>(new HdrPanel)); }, nullptr},
      {L"Lumivex.MainPage", L"Windows.UI.Xaml.Controls.Page", K::Custom, kLocal,
       [] { return std::any(static_cast<QWidget*>(new MainPage)); }, nullptr},
      {L"Lumivex.GreyValueColor", L"Object", K::Custom, kBindable, &MakeShared<GreyValueColor>, &m.grey},
      {L"Lumivex.ToBrushConverter", L"Object", K::Custom, kLocal,
       [] { return std::any(std::shared_ptr<IValueConverter>(std::make_shared<ToBrushConverter>())); }, nullptr},
      {L"Lumivex.ImageDetailsView", L"Object", K::Custom, kBindable, &MakeShared<ImageDetailsView>, &m.details},
      {L"Lumivex.ToStringConverter", L"Object", K::Custom, kLocal,
       [] { return std::any(std::shared_ptr<IValueConverter>(std::make_shared<ToStringConverter>())); }, nullptr},
      {L"Lumivex.DisplayOutputView", L"Object", K::Custom, kBindable, &MakeShared<DisplayOutputView>, &m.stage},
      {L"Windows.UI.Xaml.Controls.Page", nullptr, K::Metadata, kSystem, nullptr, nullptr},
      {L"DirectXPanels.DirectXPanelBase", L"Windows.UI.Xaml.Controls.SwapChainPanel", K::Custom, kLocal, nullptr,
       nullptr},
      {L"Windows.UI.Xaml.Controls.Panel", nullptr, K::Metadata, kSystem, nullptr, nullptr},
      {L"Windows.UI.Xaml.Controls.UserControl", nullptr, K::Metadata, kSystem, nullptr, nullptr},
      {L"Windows.UI.Xaml.Controls.SwapChainPanel", nullptr, K::Metadata, kSystem, nullptr, nullptr},
  };
  return rows;
}

std::any XamlType::ActivateInstance() const {
  // System rows, IColor and DirectXPanelBase have no activator and raise here.
  if (!activator) throw HResultError(E_NOTIMPL, "type cannot be created by markup");
  return activator();
}

std::any XamlMember::GetValue(const std::any& instance) const { return getter(instance); }

void XamlMember::SetValue(const std::any& instance, const std::any& value) const {
  if (!setter) throw HResultError(E_NOTIMPL, "read-only member");
  setter(instance, value);
}

// Only indexes names; no XamlType is made until it is asked for. Object, Single, String and UInt32
// are all six characters, so bucket 6 holds rows 0 to 3.
XamlMetaDataProvider::XamlMetaDataProvider() {
  const auto& rows = TypeRows();
  types.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t length = std::wstring_view(rows[i].fullName).size();
    if (rowsByLength.size() <= length) rowsByLength.resize(length + 1);
    rowsByLength[length].push_back(i);
  }
}

std::shared_ptr<const XamlType> XamlMetaDataProvider::Build(size_t row) const {
  // Later requests for a row return the same object; `types` is mutable so that const lookups can
  // fill it.
  if (types[row]) return types[row];
  const Row& r = TypeRows()[row];
  auto type = std::make_shared<XamlType>(r.fullName, r.kind, r.flags);
  // System types stay name-only: no base, activator or member names.
  if (!type->IsSystemType()) {
    // Recurses through GetXamlType; a base name with no row leaves the base null.
    if (r.baseName) type->baseType = GetXamlType(r.baseName);
    type->activator = r.activator;
    if (r.members) {
      for (const auto& member : *r.members) type->memberNames.push_back(member->Name());
    }
  }
  types[row] = type;
  return type;
}

std::shared_ptr<const XamlType> XamlMetaDataProvider::GetXamlType(const std::wstring& fullName) const {
  // A name longer than every row's cannot match, and the check keeps the index in range.
  if (fullName.size() >= rowsByLength.size()) return nullptr;
  for (size_t row : rowsByLength[fullName.size()]) {
    if (fullName == TypeRows()[row].fullName) return Build(row);
  }
  return nullptr;
}

std::shared_ptr<const XamlMember> XamlMetaDataProvider::GetMemberByLongName(const std::wstring& longName) const {
  // Split at the last dot because type names hold dots themselves:
  // "Lumivex.ImageDetailsView.MaxRed" gives the type "Lumivex.ImageDetailsView" and the member
  // "MaxRed".
  const size_t dot = longName.rfind(L'.');
  if (dot == std::wstring::npos) return nullptr;
  const std::wstring typeName = longName.substr(0, dot);
  const std::wstring memberName = longName.substr(dot + 1);
  if (typeName.size() >= rowsByLength.size()) return nullptr;
  for (size_t row : rowsByLength[typeName.size()]) {
    const Row& r = TypeRows()[row];
    if (typeName != r.fullName) continue;
    // The first row with the type's name decides; when its member list has no such name, the
    // result is null without searching further.
    if (!r.members) return nullptr;
    for (const auto& member : *r.members) {
      if (member->Name() == memberName) return member;
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace Lumivex
