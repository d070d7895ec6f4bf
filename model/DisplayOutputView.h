// One entry of the page's stage list: a stage id and its localised name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/DisplayOutputId.h"

namespace Lumivex {

// The application's string resources by key.
class IStringResources {
 public:
  virtual ~IStringResources() = default;
  virtual std::wstring GetString(const std::wstring& key) const = 0;
};

class DisplayOutputView {
 public:
  // Output (-2).
  DisplayOutputView() = default;
  // Any id is kept as given; ids that name no stage describe themselves as Output.
  explicit DisplayOutputView(int32_t id) : id(id) {}

  int32_t Id() const { return id; }
  // The resource key of the stage's name.
  std::wstring DescriptionKey() const;
  // Looked up anew on every call through the process's one resource loader.
  std::wstring Description() const;

  // Makes the loader on the first Description call of the process (once,
  // also when two calls race). Without a factory the key itself is the text.
  using ResourceLoaderFactory = std::function<std::shared_ptr<IStringResources>()>;
  static void SetResourceLoaderFactory(ResourceLoaderFactory factory);

 private:
  int32_t id = static_cast<int32_t>(DisplayOutputId::Output);
};

}  // namespace Lumivex
