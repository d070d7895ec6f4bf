// Reference-counted interfaces, result codes and the smart pointer that the
// GPU layer's interfaces share. Semantics follow COM: AddRef/Release count
// references, QueryInterface answers the interfaces an object implements.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

using HRESULT = int32_t;
using UINT = uint32_t;
using INT = int32_t;
using BOOL = int32_t;
using FLOAT = float;
using BYTE = uint8_t;
using ULONG = uint32_t;
using SIZE_T = size_t;
using UINT64 = uint64_t;
using LONG = int32_t;

#ifndef TRUE
// Defined only when no other header has, so an existing definition is kept.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Reinterprets a 32-bit code pattern as signed, so codes with the top bit set, like 0x80004005,
// come out negative and count as failures.
constexpr HRESULT MakeHResult(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
// S_FALSE is non-negative, so SUCCEEDED holds for it just as for S_OK.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);

// Its top bit is clear, so this status counts as success, unlike the DXGI_ERROR codes below.
constexpr HRESULT DXGI_STATUS_OCCLUDED = MakeHResult(0x087A0001u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = MakeHResult(0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = MakeHResult(0x887A0002u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = MakeHResult(0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = MakeHResult(0x887A0005u);
constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = MakeHResult(0x887A0006u);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET = MakeHResult(0x887A0007u);
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = MakeHResult(0x887A000Au);
constexpr HRESULT DXGI_ERROR_DRIVER_INTERNAL_ERROR = MakeHResult(0x887A0020u);

// Only the sign decides: any non-negative code succeeds.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Interface identifiers. Each interface declares `static constexpr IID iid`;
// the values are our own and only need to be distinct within this process.
struct IID {
  uint32_t value;
  constexpr bool operator==(const IID&) const = default;
};
using REFIID = const IID&;

template <class T>
constexpr const IID& IidOf() {
  // Fails to compile for a type without a static iid member.
  return T::iid;
}
// Strips const and volatile so __uuidof(const T) finds T's iid.
#define __uuidof(T) (IidOf<std::remove_cv_t<T>>())
// Given &p for a ComPtr<T> p, the overloaded operator& yields T**, so this expands to T's iid and
// p's slot as void**; evaluating it releases what p held.
#define IID_PPV_ARGS(pp) \
  IidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), reinterpret_cast<void**>(pp)

struct IUnknown {
  static constexpr IID iid{0x0000};
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected and non-virtual: an object cannot be deleted through IUnknown, only freed by its own
  // Release.
  ~IUnknown() = default;
};

// An exception that carries the result code of a failed platform call.
class HResultError : public std::runtime_error {
 public:
  explicit HResultError(HRESULT hr, const std::string& message = {})
      : std::runtime_error(message.empty() ? Describe(hr) : message), hr_(hr) {}
  HRESULT Code() const noexcept { return hr_; }
  static std::string Describe(HRESULT hr);

 private:
  HRESULT hr_;
};

inline void ThrowIfFailed(HRESULT hr) {
  // Success codes, S_FALSE included, pass through silently.
  if (FAILED(hr)) throw HResultError(hr);
}

namespace Microsoft::WRL {

// Counted reference to an interface; releases before it is replaced.
template <class T>
class ComPtr {
 public:
  using InterfaceType = T;
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(U* p) noexcept : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ptr_(o.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) noexcept : ptr_(o.Get()) {
    if (ptr_) ptr_->AddRef();
  }
  // Steals the pointer; the count does not change and the source is left empty.
  ComPtr(ComPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  ~ComPtr() { InternalRelease(); }

  ComPtr& operator=(const ComPtr& o) noexcept {
    // Copy and swap: the temporary adds the new reference and, when destroyed, releases the old
    // one; an equal pointer is left untouched.
    if (ptr_ != o.ptr_) ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != std::addressof(o)) ComPtr(std::move(o)).Swap(*this);  // operator& is overloaded
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr& operator=(U* p) noexcept {
    if (ptr_ != p) ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    InternalRelease();
    return *this;
  }

  T* Get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // Neither GetAddressOf releases, so writing a new pointer through them would drop the held
  // reference unreleased; ReleaseAndGetAddressOf releases first.
  T* const* GetAddressOf() const noexcept { return &ptr_; }
  T** GetAddressOf() noexcept { return &ptr_; }
  T** ReleaseAndGetAddressOf() noexcept {
    InternalRelease();
    return &ptr_;
  }
  // Taking &p releases what p holds, so &p is only for an out-parameter that fills p.
  T** operator&() noexcept { return ReleaseAndGetAddressOf(); }
  void Reset() noexcept { InternalRelease(); }
  // Returns what Release returned, or 0 when empty.
  ULONG ResetWithCount() noexcept {
    T* p = std::exchange(ptr_, nullptr);
    return p ? p->Release() : 0;
  }
  // Adopts p's existing reference without AddRef; Detach hands the reference to the caller, who
  // must Release it.
  void Attach(T* p) noexcept {
    InternalRelease();
    ptr_ = p;
  }
  T* Detach() noexcept { return std::exchange(ptr_, nullptr); }
  void Swap(ComPtr& o) noexcept { std::swap(ptr_, o.ptr_); }
  // The caller gets its own reference; an empty pointer copies null and still returns S_OK.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = ptr_;
    if (ptr_) ptr_->AddRef();
    return S_OK;
  }
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (!out) return E_POINTER;
    // An empty source clears out and reports E_POINTER without calling anything.
    if (!ptr_) {
      out->Reset();
      return E_POINTER;
    }
    // Whatever out held is released before QueryInterface writes into its slot.
    return ptr_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }
  // `p.As(&q)`: the overloaded operator& hands over q's emptied slot.
  template <class U>
  HRESULT As(U** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!ptr_) return E_POINTER;
    return ptr_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out));
  }

 private:
  void InternalRelease() noexcept {
    // The slot is cleared before Release runs, so code reached from Release sees this pointer
    // empty.
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }
  T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
  // Compares raw addresses, not object identity through QueryInterface.
  return static_cast<const void*>(a.Get()) == static_cast<const void*>(b.Get());
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
  return a.Get() == nullptr;
}

}  // namespace Microsoft::WRL
