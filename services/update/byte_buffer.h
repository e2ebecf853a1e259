// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"

namespace orlune::update {

/// A growable block of bytes on malloc/realloc. A large block lives in its own memory mapping,
/// which realloc moves by remapping instead of copying, so growing to an unknown final size
/// does not hold the old and the new block at once (as a std::string or vector would).
class ByteBuffer {
  public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    /// Makes room for `capacity` bytes in all. Fails when memory is short.
    Result<void> reserve(std::size_t capacity);
    /// Appends `bytes`, growing geometrically. Fails when memory is short.
    Result<void> append(std::span<const char> bytes);
    /// Gives back the room beyond the bytes held.
    void shrink_to_fit() noexcept;

    const char* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }
    std::span<const char> bytes() const noexcept { return {m_data, m_size}; }
    std::string_view view() const noexcept { return {m_data, m_size}; }

  private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace orlune::update
