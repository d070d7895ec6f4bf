// Data interfaces through which list controls read a bound object: its text
// and its properties by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Markup {

enum class TypeKind : int32_t { Primitive = 0, Metadata = 1, Custom = 2 };

struct TypeName {
  std::wstring Name;
  TypeKind Kind = TypeKind::Primitive;

  bool operator==(const TypeName&) const = default;
};

class ICustomProperty {
 public:
  virtual ~ICustomProperty() = default;
  virtual std::wstring Name() const = 0;
  virtual TypeName Type() const = 0;
  virtual bool CanRead() const = 0;
  virtual bool CanWrite() const = 0;
};

class ICustomPropertyProvider {
 public:
  virtual ~ICustomPropertyProvider() = default;
  virtual std::shared_ptr<ICustomProperty> GetCustomProperty(const std::wstring& name) const = 0;
  virtual std::shared_ptr<ICustomProperty> GetIndexedProperty(const std::wstring& name, const TypeName& type) const = 0;
  // The text a list control shows for the object.
  virtual std::wstring GetStringRepresentation() const = 0;
  virtual TypeName Type() const = 0;
};

}  // namespace Markup
