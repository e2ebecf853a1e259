// SPDX-License-Identifier: MIT
#include "services/update/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace orlune::update {

// Keeps bytes in one malloc block that `append` fills and `reserve` enlarges through realloc. The
// size never exceeds the capacity, and a failed call leaves the held bytes as they were. Growing
// or shrinking may move the block, so pointers and views taken earlier must not be used
// afterwards.
ByteBuffer::~ByteBuffer() {
    std::free(m_data);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

Result<void> ByteBuffer::reserve(std::size_t capacity) {
    if (capacity <= m_capacity)
        return {};
    void* grown = std::realloc(m_data, capacity);
    if (!grown)
        return fail("out of memory: cannot hold {} bytes", capacity);
    m_data = static_cast<char*>(grown);
    m_capacity = capacity;
    return {};
}

Result<void> ByteBuffer::append(std::span<const char> bytes) {
    if (bytes.empty())
        return {};
    if (bytes.size() > m_capacity - m_size) {
        // With 65536 bytes of room and 60000 held, 10000 more double the room to 131072, while
        // 100000 more give exactly 160000.
        std::size_t wanted = m_capacity < 64 * 1024 ? 64 * 1024 : m_capacity * 2;
        if (wanted - m_size < bytes.size())
            wanted = m_size + bytes.size();
        ORLUNE_TRY_VOID(reserve(wanted));
    }
    std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
    return {};
}

void ByteBuffer::shrink_to_fit() noexcept {
    // An empty buffer keeps its room, as realloc to size zero may free the block.
    if (m_size == m_capacity || m_size == 0)
        return;
    if (void* shrunk = std::realloc(m_data, m_size)) {
        m_data = static_cast<char*>(shrunk);
        m_capacity = m_size;
    }
}

} // namespace orlune::update
