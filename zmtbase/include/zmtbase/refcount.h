#pragma once
// The engine's own: applications do not use it, and it may change in any
// release.
//
// Atomic counter, intrusive reference counts and the holder that keeps a reference.
#include <atomic>
#include <cstdint>
#include <utility>

namespace rtcbase {

class Atomic32 {
 public:
  Atomic32(int value = 0) : value_(value) {}
  int operator++() { return value_.fetch_add(1) + 1; }
  int operator--() { return value_.fetch_sub(1) - 1; }
  int operator+=(int v) { return value_.fetch_add(v) + v; }
  int Value() const { return value_.load(); }
  bool Is32bitAligned() const { return (reinterpret_cast<std::uintptr_t>(this) & 3) == 0; }

 private:
  std::atomic<int32_t> value_;
};

// Intrusive count; the object deletes itself when the count falls to 0.
template <class LockT>
class CRtReferenceControlT {
 public:
  CRtReferenceControlT() = default;
  virtual ~CRtReferenceControlT() = default;
  unsigned AddRef() { return static_cast<unsigned>(++m_count); }
  unsigned Release() {
    int left = --m_count;
    if (left == 0) OnReferenceDestory();
    return static_cast<unsigned>(left);
  }
  unsigned GetReference() const { return static_cast<unsigned>(m_count.Value()); }

 protected:
  virtual void OnReferenceDestory() { delete this; }

 private:
  Atomic32 m_count;
};

// One more count unless it has fallen to 0 (or below): true when taken.
inline bool IncrementUnlessGone(std::atomic<int>& count) {
  int n = count.load();
  while (n > 0)
    if (count.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

// Base for interfaces whose objects are shared through scoped_refptr.
class RefCountInterface {
 public:
  virtual int AddRef() const = 0;
  virtual int Release() const = 0;
  // A new reference unless the last one has gone already (the object is
  // being freed or waits to be): true when taken, to be given back with
  // Release. Never brings a released object back.
  virtual bool TryAddRef() const = 0;

 protected:
  virtual ~RefCountInterface() = default;
};

// Gives T a thread-safe count; Release deletes at 0.
template <class T>
class RefCountedObject : public T {
 public:
  template <class... Args>
  explicit RefCountedObject(Args&&... args) : T(std::forward<Args>(args)...) {}
  int AddRef() const { return ++ref_count_; }
  bool TryAddRef() const { return IncrementUnlessGone(ref_count_); }
  int Release() const {
    int left = --ref_count_;
    if (left == 0) delete this;
    return left;
  }
  bool HasOneRef() const { return ref_count_.load() == 1; }
  int RefCount() const { return ref_count_.load(); }

 protected:
  virtual ~RefCountedObject() = default;

 private:
  mutable std::atomic<int> ref_count_{0};
};

// Holder that adds a reference when it takes an object and releases it when it drops it.
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& o) : scoped_refptr(o.ptr_) {}
  template <class U>
  scoped_refptr(const scoped_refptr<U>& o) : scoped_refptr(o.get()) {}
  scoped_refptr(scoped_refptr&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
  ~scoped_refptr() {
    if (ptr_) ptr_->Release();
  }
  scoped_refptr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& o) { return *this = o.ptr_; }
  scoped_refptr& operator=(scoped_refptr&& o) noexcept {
    if (this != &o) {
      T* old = ptr_;
      ptr_ = o.ptr_;
      o.ptr_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  operator T*() const { return ptr_; }
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  T* ptr_ = nullptr;
};

template <class T, class... Args>
scoped_refptr<T> make_ref_counted(Args&&... args) {
  return scoped_refptr<T>(new RefCountedObject<T>(std::forward<Args>(args)...));
}

}  // namespace rtcbase
