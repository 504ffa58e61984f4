/*
 * Ties a COM reference to a C++ lifetime: a move hands it over and nulls the source, while
 * destruction, move assignment and put() all give it up through reset().
 */
#pragma once
// One owner per COM interface pointer.
#include <utility>

namespace varto {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // No AddRef is made anywhere here, so a copy would lead to two Release calls for one
    // reference.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // For out-parameters: releases what is held first.
    T** put() {
        reset();
        return &ptr_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (ptr_) ptr_->Release();
        ptr_ = nullptr;
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace varto
