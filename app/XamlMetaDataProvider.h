// The application's markup type information: which of its types markup
// creates, which are bindable, and the members its bindings read and write.
//
// Values cross this boundary boxed in std::any: an empty any is null; objects
// of the application travel as std::shared_ptr of their class, widgets made
// by an activator as a raw QWidget* the caller then owns; "Single" is a float,
// "UInt32" a uint32_t, "String" a std::wstring.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

enum class XamlTypeKind { Metadata, Custom };

enum XamlTypeFlags : uint32_t {
  kXamlTypeSystem = 1,
  kXamlTypeLocal = 2,
  kXamlTypeBindable = 4,
  kXamlTypeReturnTypeStub = 8,
};

class XamlMember;

// A type the markup layer knows. A system type is described by name only.
class XamlType {
 public:
  using Activator = std::function<std::any()>;

  XamlType(std::wstring fullName, XamlTypeKind kind, uint32_t flags)
      : fullName(std::move(fullName)), kind(kind), flags(flags) {}

  const std::wstring& FullName() const { return fullName; }
  XamlTypeKind Kind() const { return kind; }
  bool IsSystemType() const { return (flags & kXamlTypeSystem) != 0; }
  bool IsLocalType() const { return (flags & kXamlTypeLocal) != 0; }
  bool IsBindable() const { return (flags & kXamlTypeBindable) != 0; }
  bool IsReturnTypeStub() const { return (flags & kXamlTypeReturnTypeStub) != 0; }
  // Null for system types and for types without a base.
  const std::shared_ptr<const XamlType>& BaseType() const { return baseType; }
  bool IsConstructible() const { return static_cast<bool>(activator); }
  // Raises HResultError(E_NOTIMPL) for a type markup cannot create.
  std::any ActivateInstance() const;
  const std::vector<std::wstring>& MemberNames() const { return memberNames; }

 private:
  friend class XamlMetaDataProvider;
  std::wstring fullName;
  XamlTypeKind kind;
  uint32_t flags;
  std::shared_ptr<const XamlType> baseType;
  Activator activator;
  std::vector<std::wstring> memberNames;
};

class XamlMember {
 public:
  using Getter = std::any (*)(const std::any& instance);
  using Setter = void (*)(const std::any& instance, const std::any& value);

  XamlMember(std::wstring name, std::wstring typeName, Getter getter, Setter setter)
      : name(std::move(name)), typeName(std::move(typeName)), getter(getter), setter(setter) {}

  const std::wstring& Name() const { return name; }
  const std::wstring& TypeName() const { return typeName; }
  bool IsReadOnly() const { return setter == nullptr; }
  bool IsDependencyProperty() const { return false; }
  bool IsAttachable() const { return false; }
  // Both raise HResultError(E_NOINTERFACE) for an instance of another class
  // or a value of another type; SetValue of a read-only member E_NOTIMPL.
  std::any GetValue(const std::any& instance) const;
  void SetValue(const std::any& instance, const std::any& value) const;

 private:
  std::wstring name;
  std::wstring typeName;
  Getter getter;
  Setter setter;
};

class XamlMetaDataProvider {
 public:
  XamlMetaDataProvider();

  // Ordinal (case-sensitive) lookup; null when no row has that name.
  std::shared_ptr<const XamlType> GetXamlType(const std::wstring& fullName) const;
  // "<type full name>.<member>", split at the last dot; null when the name
  // has no dot or names no listed type or member.
  std::shared_ptr<const XamlMember> GetMemberByLongName(const std::wstring& longName) const;
  // The namespace definitions of the markup: none.
  std::vector<std::wstring> GetXmlnsDefinitions() const { return {}; }

  // One row of the type table.
  struct Row;

 private:
  std::shared_ptr<const XamlType> Build(size_t row) const;

  // Row indices grouped by the length of their full name.
  std::vector<std::vector<size_t>> rowsByLength;
  mutable std::vector<std::shared_ptr<const XamlType>> types;
};

}  // namespace Lumivex
