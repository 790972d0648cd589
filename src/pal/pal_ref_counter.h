// The layer's reference-counted owner. RefCounterBaseImpl<T> owns one object
// through a counter block shared by its copies; the last copy to let go
// deletes the object with the object's own destructor (T's, seen where the
// owner was made, so an incomplete type at the point of use is fine). The
// block counts uses and weak holders, both starting at 1: the uses together
// hold one weak count, and the block goes when the weak count reaches 0.
// Counting is atomic; one owner object is not to be used by two threads at
// once.
#pragma once

#include <atomic>
#include <utility>

#include "pal/pal_config.h"
#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {

// The part that does not depend on the owned type: the block and its counts.
class RefCounterBase {
 public:
  long useCount() const { return m_block ? m_block->uses.load() : 0; }

 protected:
  struct Block {
    virtual ~Block() = default;
    virtual void destroyObject() noexcept = 0;
    std::atomic<long> uses{1};
    std::atomic<long> weaks{1};
  };

  RefCounterBase() = default;
  RefCounterBase(const RefCounterBase& other) noexcept : m_block(other.m_block) { addUse(); }
  RefCounterBase& operator=(const RefCounterBase&) = delete;
  ~RefCounterBase() { releaseUse(); }

  // Drops this holder's use; the last one destroys the object.
  void releaseUse() noexcept;
  void addUse() noexcept {
    if (m_block) m_block->uses.fetch_add(1);
  }
  void swapBlock(RefCounterBase& other) noexcept { std::swap(m_block, other.m_block); }

  Block* m_block = nullptr;
};

template <typename T>
class RefCounterBaseImpl : public RefCounterBase {
 public:
  RefCounterBaseImpl() = default;
  // Takes ownership; when the block cannot be made the object is deleted
  // before std::bad_alloc leaves.
  explicit RefCounterBaseImpl(T* ptr) { adopt(ptr); }
  RefCounterBaseImpl(const RefCounterBaseImpl& other) noexcept
      : RefCounterBase(other), m_ptr(other.m_ptr) {}
  RefCounterBaseImpl& operator=(const RefCounterBaseImpl& other) noexcept {
    RefCounterBaseImpl copy(other);
    swap(copy);
    return *this;
  }

  // Owns ptr in place of the current object. Resetting to the object already
  // held would delete it while still in use: AssertFailure "ptr == m_ptr".
  void reset(T* ptr = nullptr) {
    if (ptr != nullptr && ptr == m_ptr)
      throw AssertFailure(KORVEX_PAL_TEXT("ptr == m_ptr"), KORVEX_PAL_HERE);
    RefCounterBaseImpl fresh;
    fresh.adopt(ptr);
    swap(fresh);
  }

  T* get() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }

  void swap(RefCounterBaseImpl& other) noexcept {
    swapBlock(other);
    std::swap(m_ptr, other.m_ptr);
  }

 private:
  struct OwningBlock : Block {
    explicit OwningBlock(T* object) : object(object) {}
    void destroyObject() noexcept override { delete object; }
    T* object;
  };

  void adopt(T* ptr) {
    if (ptr == nullptr) return;
    try {
      m_block = new OwningBlock(ptr);
    } catch (...) {
      delete ptr;
      throw;
    }
    m_ptr = ptr;
  }

  T* m_ptr = nullptr;
};

}  // namespace KORVEX_PAL_NAMESPACE
