// One table of the samples' values, single precision, grown as the samples arrive. On Linux a
// table of a large page (2 MiB) or more is a mapping of its own, which grows in whole large pages
// and gives room back by moving its pages (mremap) rather than copying them, so that growing it
// step by step costs about what setting its room aside ahead would, and the room left over can
// be given back without a copy.
#pragma once

#include "large_pages.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace window_residuals {

class sample_table {
public:
    using value_type = float;
    using iterator = float*;
    using const_iterator = const float*;
    using size_type = std::size_t;

    sample_table() = default;
    sample_table(std::initializer_list<float> values) { assign(values.begin(), values.size()); }
    sample_table(const sample_table& other) { assign(other.data(), other.size()); }
    sample_table(sample_table&& other) noexcept { swap(other); }
    sample_table& operator=(const sample_table& other) {
        if (this != &other) {
            sample_table copy(other);
            swap(copy);
        }
        return *this;
    }
    sample_table& operator=(sample_table&& other) noexcept {
        sample_table taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~sample_table() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return room_; }
    float* data() { return values_; }
    const float* data() const { return values_; }
    float& operator[](std::size_t k) { return values_[k]; }
    const float& operator[](std::size_t k) const { return values_[k]; }
    float* begin() { return values_; }
    float* end() { return values_ + size_; }
    const float* begin() const { return values_; }
    const float* end() const { return values_ + size_; }

    void push_back(float value) {
        if (size_ == room_) {
            reserve(std::max<std::size_t>(2 * room_, 1024));
        }
        values_[size_++] = value;
    }
    // Values appended after the others, as a table of them one after another.
    void append(const float* first, std::size_t count) {
        if (size_ + count > room_) {
            reserve(std::max(size_ + count, 2 * room_));
        }
        std::copy(first, first + count, values_ + size_);
        size_ += count;
    }
    void resize(std::size_t count) {
        reserve(count);
        std::fill(values_ + std::min(size_, count), values_ + count, 0.0f);
        size_ = count;
    }
    void clear() { size_ = 0; }

    // Room for at least `count` values. Throws std::bad_alloc when it cannot be had, the table
    // then as it was.
    void reserve(std::size_t count) {
        if (count > room_) {
            move_to_room(count);
        }
    }
    // Gives back the room beyond the values held, or all but a page of it in a mapping.
    void shrink_to_fit() {
        if (room_ > size_) {
            move_to_room(size_);
        }
    }

    void swap(sample_table& other) noexcept {
        std::swap(values_, other.values_);
        std::swap(size_, other.size_);
        std::swap(room_, other.room_);
        std::swap(mapped_, other.mapped_);
    }

    friend bool operator==(const sample_table& a, const sample_table& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator!=(const sample_table& a, const sample_table& b) { return !(a == b); }

private:
    static constexpr std::size_t page = 4096;
    static constexpr std::size_t smallest_mapped = large_page;  // smaller tables take ordinary memory

    void assign(const float* first, std::size_t count) {
        reserve(count);
        std::copy(first, first + count, values_);
        size_ = count;
    }

    // The room made exactly `count` values, or in a mapping whole pages of them; the values held
    // stay. Throws std::bad_alloc, the table then as it was.
    void move_to_room(std::size_t count) {
        const std::size_t bytes = count * sizeof(float);
#ifdef __linux__
        if (mapped_ != 0 || bytes >= smallest_mapped) {
            // Grown in whole large pages, so that each can be one; given back to a small page.
            const std::size_t step = count > size_ ? large_page : page;
            const std::size_t pages = (bytes + step - 1) / step * step;
            void* moved = nullptr;
            if (pages == 0) {
                munmap(values_, mapped_);
            } else if (mapped_ != 0) {
                moved = mremap(values_, mapped_, pages, MREMAP_MAYMOVE);
            } else {
                moved = mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (moved != MAP_FAILED) {
                    // Large pages asked for, as its size allows, before the values are copied in:
                    // the copy would otherwise fill its first large page with small ones.
                    ask_for_large_pages(moved, pages);
                    if (size_ > 0) {
                        std::memcpy(moved, values_, size_ * sizeof(float));
                    }
                    std::free(values_);
                }
            }
            if (moved == MAP_FAILED) {
                throw std::bad_alloc();
            }
            values_ = static_cast<float*>(moved);
            mapped_ = pages;
            room_ = pages / sizeof(float);
            return;
        }
#endif
        if (count == 0) {
            release();
            return;
        }
        void* moved = std::realloc(values_, bytes);
        if (moved == nullptr) {
            throw std::bad_alloc();
        }
        values_ = static_cast<float*>(moved);
        room_ = count;
    }

    void release() {
#ifdef __linux__
        if (mapped_ != 0) {
            munmap(values_, mapped_);
        } else
#endif
        {
            std::free(values_);
        }
        values_ = nullptr;
        size_ = 0;
        room_ = 0;
        mapped_ = 0;
    }

    float* values_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
    std::size_t mapped_ = 0;  // bytes of the mapping; 0 for ordinary memory
};

}  // namespace window_residuals
