// One bit per commit-graph position. The words come zeroed from calloc,
// which takes a large table straight from the kernel: a walk pays a page
// fault only for the pages of positions it marks, not for the whole graph.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace lib_git {

class PositionBits {
public:
    PositionBits() = default;
    explicit PositionBits(std::uint32_t count)
        : m_words(static_cast<std::uint64_t*>(
              std::calloc((std::size_t{count} + 63) / 64 + 1, sizeof(std::uint64_t))))
    {
        if (!m_words) throw std::bad_alloc();
    }

    // Marks `position`; false when it was marked already.
    bool insert(std::uint32_t position)
    {
        std::uint64_t& word = m_words.get()[position / 64];
        const std::uint64_t bit = std::uint64_t{1} << (position % 64);
        if (word & bit) return false;
        word |= bit;
        return true;
    }

    bool contains(std::uint32_t position) const
    {
        return (m_words.get()[position / 64] >> (position % 64)) & 1;
    }

    // Calls `visit(position)` for each marked position from `first` to
    // `last`, both included, in ascending order.
    template <class Visit>
    void for_each(std::uint32_t first, std::uint32_t last, const Visit& visit) const
    {
        for (std::uint32_t word = first / 64; word <= last / 64; ++word) {
            for (std::uint64_t bits = m_words.get()[word]; bits != 0; bits &= bits - 1) {
                const std::uint32_t position = word * 64 + std::uint32_t(std::countr_zero(bits));
                if (position >= first && position <= last) visit(position);
            }
        }
    }

private:
    struct Free {
        void operator()(std::uint64_t* words) const { std::free(words); }
    };
    std::unique_ptr<std::uint64_t, Free> m_words;
};

} // namespace lib_git
