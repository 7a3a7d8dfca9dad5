// A table of millions of plain values, the index's storage. On Linux it asks for large memory
// pages where it is not too large for them (large_pages.hpp): the index reaches into its tables
// all over, and with ordinary 4 KiB pages such a reach misses the processor's page cache more.
#pragma once

#include "large_pages.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace window_residuals {

template <class value>
class big_table {
    static_assert(std::is_trivially_copyable<value>::value && std::is_trivially_destructible<value>::value,
                  "only plain values: the memory is neither constructed nor destroyed");

public:
    big_table() = default;
    // Room for `count` values, not set to anything.
    explicit big_table(std::size_t count) : count_(count) {
        if (count == 0) {
            return;
        }
#ifdef __linux__
        if (count * sizeof(value) >= smallest_mapped) {
            bytes_ = (count * sizeof(value) + huge_page - 1) / huge_page * huge_page;
            void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) {
                throw std::bad_alloc();
            }
            // Only whole large pages of the table take them: a large page under the table's end
            // would be filled with memory that is never used, up to 2 MiB more resident a table.
            const std::size_t whole = count * sizeof(value) / huge_page * huge_page;
            ask_for_large_pages(memory, count * sizeof(value));
            if (whole != bytes_) {
                madvise(static_cast<char*>(memory) + whole, bytes_ - whole, MADV_NOHUGEPAGE);
            }
            values_ = static_cast<value*>(memory);
            return;
        }
#endif
        values_ = static_cast<value*>(::operator new(count * sizeof(value)));
    }
    ~big_table() { release(); }
    big_table(big_table&& other) noexcept { *this = std::move(other); }
    big_table& operator=(big_table&& other) noexcept {
        if (this != &other) {
            release();
            values_ = std::exchange(other.values_, nullptr);
            count_ = std::exchange(other.count_, 0);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    big_table(const big_table&) = delete;
    big_table& operator=(const big_table&) = delete;

    // The memory of a table of values of the same size, taken over for values of this kind: a
    // table that has been written all through once costs nothing more to write again.
    template <class earlier>
    static big_table taking_over(big_table<earlier>&& table) {
        // Both kinds fit the alignment of operator new and of a page, which the memory has.
        static_assert(sizeof(earlier) == sizeof(value) && alignof(value) <= alignof(std::max_align_t), "the same room");
        big_table taken;
        taken.count_ = table.size();
        taken.bytes_ = table.release_for_reuse(taken.values_);
        return taken;
    }
    // For taking_over: hands the memory over and forgets it; returns the mapping's size.
    template <class later>
    std::size_t release_for_reuse(later*& values) {
        values = reinterpret_cast<later*>(values_);
        values_ = nullptr;
        count_ = 0;
        return std::exchange(bytes_, 0);
    }

    // The table's memory as room for as many values of a kind no larger, for work done before
    // the table's own values are written: memory written once costs nothing more to write again.
    template <class smaller>
    smaller* room_for() {
        static_assert(sizeof(smaller) <= sizeof(value) && alignof(smaller) <= alignof(value), "room enough");
        return reinterpret_cast<smaller*>(values_);
    }

    // Makes the memory of values [first, first + count) present, as writing them would, so that
    // the first touch of a large table takes its time here, where it can be told, rather than
    // all at once in the middle of writes all over the table.
    void make_present(std::size_t first, std::size_t count) {
        if (count == 0) {
            return;
        }
        char* const begin = reinterpret_cast<char*>(values_ + first);
        char* const end = reinterpret_cast<char*>(values_ + first + count);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        constexpr std::size_t page = 4096;
        char* const aligned = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(begin) / page * page);
        if (bytes_ != 0 && madvise(aligned, static_cast<std::size_t>(end - aligned), MADV_POPULATE_WRITE) == 0) {
            return;
        }
#endif
        // A byte of each page written where the system cannot be asked: the values are not set yet.
        for (char* at = begin; at < end; at += 4096) {
            *at = 0;
        }
    }

    value& operator[](std::size_t k) { return values_[k]; }
    const value& operator[](std::size_t k) const { return values_[k]; }
    value* data() { return values_; }
    const value* data() const { return values_; }
    std::size_t size() const { return count_; }
    void swap(big_table& other) noexcept {
        std::swap(values_, other.values_);
        std::swap(count_, other.count_);
        std::swap(bytes_, other.bytes_);
    }

private:
    void release() {
        if (values_ == nullptr) {
            return;
        }
        if (bytes_ != 0) {
#ifdef __linux__
            munmap(values_, bytes_);
#endif
        } else {
            ::operator delete(values_);
        }
        values_ = nullptr;
        count_ = 0;
        bytes_ = 0;
    }

    static constexpr std::size_t huge_page = std::size_t{2} << 20;
    static constexpr std::size_t smallest_mapped = std::size_t{8} << 20;  // smaller tables take ordinary memory
    std::size_t bytes_mapped() const { return bytes_; }
    value* values_ = nullptr;
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;  // of the mapping; 0 for ordinary memory
};

}  // namespace window_residuals
