/*
 * Turns a display stage id into a string-resource key and looks that key up through one
 * process-wide loader. The loader is built on the first Description call from the factory set by
 * SetResourceLoaderFactory. When no factory is set, or the factory returns null, the loader falls
 * back to returning each key unchanged. After the loader exists, a factory installed later is not
 * consulted.
 */
#include "model/DisplayOutputView.h"

#include <mutex>

namespace Lumivex {

namespace {

class KeysAsText final : public IStringResources {
 public:
  // Fallback loader: the key itself is the text.
  std::wstring GetString(const std::wstring& key) const override { return key; }
};

std::mutex factoryLock;
DisplayOutputView::ResourceLoaderFactory& Factory() {
  static DisplayOutputView::ResourceLoaderFactory factory;
  return factory;
}

// The loader is kept only once it was made; a factory that throws leaves
// the next call to try again.
const IStringResources& Loader() {
  static std::shared_ptr<IStringResources> loader;
  static std::mutex loaderLock;
  std::lock_guard guard(loaderLock);
  if (!loader) {
    DisplayOutputView::ResourceLoaderFactory factory;
    {
      std::lock_guard factoryGuard(factoryLock);
      // The factory is copied under its own lock and called after that lock is released.
      factory = Factory();
    }
    std::shared_ptr<IStringResources> made = factory ? factory() : std::make_shared<KeysAsText>();
    loader = made ? made : std::make_shared<KeysAsText>();
  }
  return *loader;
}

}  // namespace

void DisplayOutputView::SetResourceLoaderFactory(ResourceLoaderFactory factory) {
  std::lock_guard guard(factoryLock);
  Factory() = std::move(factory);
}

std::wstring DisplayOutputView::DescriptionKey() const {
  // Output (-2) and any id not listed here take the default key.
  switch (static_cast<DisplayOutputId>(id)) {
    case DisplayOutputId::Input:
      return L"DisplayOutputInputString";
    case DisplayOutputId::PostProcess:
      return L"DisplayOutputPostProcessString";
    case DisplayOutputId::BlobMask:
      return L"DisplayOutputBlobMaskString";
    case DisplayOutputId::Overlay:
      return L"DisplayOutputOverlayString";
    case DisplayOutputId::Aperture:
      return L"DisplayOutputApertureString";
    case DisplayOutputId::Glare:
      return L"DisplayOutputGlareString";
    case DisplayOutputId::GlareOverlay:
      return L"DisplayOutputGlareOverlayString";
    case DisplayOutputId::TonemappedImage:
      return L"DisplayOutputTonemappedImageString";
    default:
      return L"DisplayOutputOutputString";
  }
}

std::wstring DisplayOutputView::Description() const { return Loader().GetString(DescriptionKey()); }

}  // namespace Lumivex
