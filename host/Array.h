// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>

// Growable array that carries every picture and packet buffer. Its block stays
// with it: clearing keeps the block and resize never shrinks, so a steady
// stream of frames stops allocating once the sizes settle.
template <typename T>
struct Array {
  T* data = nullptr;
  int capacity = 0;
  int length = 0;

  Array() = default;
  // A copy would share the block; assignment copies the elements instead.
  Array(const Array&) = delete;
  Array(Array&& other) : data(other.data), capacity(other.capacity), length(other.length) {
    other.data = nullptr;
    other.capacity = 0;
    other.length = 0;
  }

  ~Array() {
    // delete[] destroys the elements from the last to the first.
    delete[] data;
    data = nullptr;
    capacity = 0;
    length = 0;
  }

  // Room for n elements, contents kept; never shrinks and never changes length.
  void resize(int n) {
    if (capacity >= n) return;
    T* block = new T[n];
    std::copy_n(data, length, block);
    delete[] data;
    data = block;
    capacity = n;
  }

  // Discards the contents and starts over with a block of n elements.
  void Init(int n) {
    delete[] data;
    data = n > 0 ? new T[n] : nullptr;
    capacity = n > 0 ? n : 0;
    length = 0;
  }

  void push(const T& value) {
    if (data == nullptr || capacity == 0) {
      Init(2);
    } else if (length == capacity) {
      resize(std::max(capacity * 3 / 2, capacity + 1));
    }
    data[length++] = value;
  }

  Array& operator=(const Array& other) {
    if (this == &other) return *this;
    resize(other.capacity);
    std::copy_n(other.data, other.length, data);
    length = other.length;
    return *this;
  }

  void clear() { length = 0; }

  // Grows to exactly the size needed; only push grows by half.
  void append(const T* src, int n) {
    if (n <= 0) return;
    resize(length + n);
    std::copy_n(src, n, data + length);
    length += n;
  }
};
