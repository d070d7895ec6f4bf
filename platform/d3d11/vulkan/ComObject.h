// Reference counting and QueryInterface for the layer's objects. An object
// lists every interface it answers; IUnknown resolves to the first one.
#pragma once

#include <atomic>

#include "platform/d3d11/ComBase.h"

namespace d3d11vk {

template <class... Interfaces>
struct InterfaceList {};

// `Answered` lists the interfaces QueryInterface returns (bases included), each
// reached through the first listed interface that derives from it.
template <class Derived, class Answered, class... Bases>
class ComObject;

template <class Derived, class... Answered, class... Bases>
class ComObject<Derived, InterfaceList<Answered...>, Bases...> : public Bases... {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IUnknown::iid) {
      *object = static_cast<IUnknown*>(static_cast<FirstBase*>(static_cast<Derived*>(this)));
    } else {
      ((riid == Answered::iid && !*object ? (*object = static_cast<Answered*>(static_cast<Derived*>(this)), 0) : 0),
       ...);
    }
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
  ULONG References() const { return refs_.load(std::memory_order_acquire); }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 private:
  template <class F, class...>
  struct First {
    using type = F;
  };
  using FirstBase = typename First<Bases...>::type;
  std::atomic<ULONG> refs_{1};
};

// Hands a new object (reference count 1) to an out-parameter.
template <class I, class T>
HRESULT HandOut(T* object, I** out) {
  *out = object;
  return S_OK;
}

}  // namespace d3d11vk
