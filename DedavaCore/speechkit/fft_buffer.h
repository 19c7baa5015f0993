// An aligned single-precision FFTW buffer owned by one scope.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <new>

namespace dedava {

template <typename T>
struct FftBuffer {
  T* data;
  explicit FftBuffer(std::size_t count) : data(static_cast<T*>(fftwf_malloc(sizeof(T) * count))) {
    if (!data) throw std::bad_alloc();
  }
  ~FftBuffer() { fftwf_free(data); }
  FftBuffer(const FftBuffer&) = delete;
  FftBuffer& operator=(const FftBuffer&) = delete;
};

}  // namespace dedava
