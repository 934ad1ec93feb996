// COM objects the engine calls back: one per event handler or completion, holding a
// C++ function. And Owned<T>, which releases an interface pointer when it goes.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/webview2/com.h"

namespace tallowby::shell::webview2 {

// Holds one reference to a COM interface and releases it at the end.
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* adopted) : pointer_(adopted) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~Owned() { reset(); }

  // Takes a new reference to `borrowed`.
  static Owned share(T* borrowed) {
    if (borrowed != nullptr) borrowed->table->unknown.AddRef(borrowed);
    return Owned(borrowed);
  }
  void reset() {
    if (T* old = std::exchange(pointer_, nullptr); old != nullptr) old->table->unknown.Release(old);
  }
  T* get() const { return pointer_; }
  T** out() {
    reset();
    return &pointer_;
  }
  const auto& operator->() const { return pointer_->table; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

// A handler object with one reference, which the caller hands to the engine (which
// takes its own) and then drops. `Interface` is one of com's handler interfaces.
template <class Interface, class... Args>
class Callback {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static Owned<Interface> make(const GUID& id, Function function) {
    auto* object = new Callback(id, std::move(function));
    return Owned<Interface>(&object->interface_);
  }

 private:
  Callback(const GUID& id, Function function) : id_(id), function_(std::move(function)) {}

  static Callback* self(Interface* pointer) {
    // The interface is the first member, so its address is the object's.
    return reinterpret_cast<Callback*>(pointer);
  }
  static HRESULT STDMETHODCALLTYPE query(Interface* pointer, REFIID id, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, self(pointer)->id_)) {
      add_ref(pointer);
      *object = pointer;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Interface* pointer) { return ++self(pointer)->count_; }
  static ULONG STDMETHODCALLTYPE release(Interface* pointer) {
    const ULONG left = --self(pointer)->count_;
    if (left == 0) delete self(pointer);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Interface* pointer, Args... args) {
    // Nothing may unwind into the engine.
    try {
      return self(pointer)->function_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

  static constexpr com::HandlerTable<Interface, Args...> kTable{{query, add_ref, release}, invoke};

  Interface interface_{{&kTable}};  // first: the engine's pointer to this object
  const GUID id_;
  std::atomic<ULONG> count_{1};
  Function function_;
};

// The text of an engine-allocated string, which is freed here.
inline std::wstring take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::wstring copy(text);
  ::CoTaskMemFree(text);
  return copy;
}

}  // namespace tallowby::shell::webview2
