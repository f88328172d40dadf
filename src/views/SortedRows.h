#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

namespace velquor {

// A sequence held in the order that `Before` gives, in blocks of about BLOCK items, with
// the row where each block starts. Finding the row of an item, the item at a row, and
// inserting or erasing a run of rows cost a search over the blocks, the run and one block,
// never the whole sequence: a view of a million rows changes a few thousand at a time.
template <class Item, class Before> class SortedRows {
  public:
    static constexpr std::size_t BLOCK = 1024;

    explicit SortedRows(Before before) : before_(std::move(before)) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const Item& operator[](std::size_t row) const {
        const auto [b, offset] = locate(row);
        return blocks_[b][offset];
    }

    // The row of `item`, or the row where it would go.
    std::size_t lower_bound(const Item& item) const {
        const auto block =
            std::partition_point(blocks_.begin(), blocks_.end(),
                                 [&](const Block& b) { return before_(b.back(), item); });
        if (block == blocks_.end())
            return size_;
        const auto b = static_cast<std::size_t>(block - blocks_.begin());
        const auto at = std::lower_bound(block->begin(), block->end(), item, before_);
        return starts_[b] + static_cast<std::size_t>(at - block->begin());
    }

    // Inserts `count` items at `row`; they must be in order and belong there.
    void insert(std::size_t row, const Item* items, std::size_t count) {
        if (count == 0)
            return;
        if (blocks_.empty()) {
            starts_.reserve(1);
            blocks_.emplace_back();
            starts_.push_back(0);
        }
        std::size_t b = blocks_.size() - 1, offset = blocks_.back().size();
        if (row < size_)
            std::tie(b, offset) = locate(row);
        Block& block = blocks_[b];
        if (block.size() + count <= 2 * BLOCK) {
            block.insert(block.begin() + static_cast<std::ptrdiff_t>(offset), items, items + count);
        } else {
            // Too long for one block: head, new items and tail, cut into whole blocks.
            Block joined;
            joined.reserve(block.size() + count);
            joined.insert(joined.end(), block.begin(),
                          block.begin() + static_cast<std::ptrdiff_t>(offset));
            joined.insert(joined.end(), items, items + count);
            joined.insert(joined.end(), block.begin() + static_cast<std::ptrdiff_t>(offset),
                          block.end());
            std::vector<Block> pieces;
            for (std::size_t at = 0; at < joined.size(); at += BLOCK)
                pieces.emplace_back(joined.begin() + static_cast<std::ptrdiff_t>(at),
                                    joined.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(at + BLOCK, joined.size())));
            blocks_.reserve(blocks_.size() + pieces.size());
            starts_.reserve(blocks_.size() + pieces.size());
            blocks_[b] = std::move(pieces.front());
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1,
                           std::make_move_iterator(pieces.begin() + 1),
                           std::make_move_iterator(pieces.end()));
        }
        size_ += count;
        restart(b);
    }

    void erase(std::size_t row, std::size_t count) {
        if (count == 0)
            return;
        auto [b, offset] = locate(row);
        const std::size_t first = b;
        size_ -= count;
        while (count > 0) {
            Block& block = blocks_[b];
            const std::size_t n = std::min(count, block.size() - offset);
            block.erase(block.begin() + static_cast<std::ptrdiff_t>(offset),
                        block.begin() + static_cast<std::ptrdiff_t>(offset + n));
            count -= n;
            offset = 0;
            if (block.empty())
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
            else
                ++b;
        }
        if (blocks_.empty()) {
            starts_.clear();
            return;
        }
        // Small neighbours become one block, so that the blocks stay few.
        const std::size_t from = first > 0 ? first - 1 : 0;
        for (std::size_t i = from; i <= first && i + 1 < blocks_.size(); ++i) {
            if (blocks_[i].size() + blocks_[i + 1].size() > BLOCK)
                continue;
            blocks_[i].insert(blocks_[i].end(), blocks_[i + 1].begin(), blocks_[i + 1].end());
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        restart(from);
    }

    // Adds an item that sorts after every other.
    void push_back(const Item& item) {
        if (blocks_.empty() || blocks_.back().size() >= BLOCK) {
            starts_.reserve(blocks_.size() + 1);
            blocks_.emplace_back();
            blocks_.back().reserve(BLOCK);
            starts_.push_back(size_);
        }
        blocks_.back().push_back(item);
        ++size_;
    }

    void clear() {
        blocks_.clear();
        starts_.clear();
        size_ = 0;
    }

    // Calls f with every item, in order.
    template <class F> void for_each(F&& f) const {
        for (const Block& block : blocks_)
            for (const Item& item : block)
                f(item);
    }

  private:
    using Block = std::vector<Item>;

    // The block of a row below size(), and the row's place in it.
    std::pair<std::size_t, std::size_t> locate(std::size_t row) const {
        const auto after = std::upper_bound(starts_.begin(), starts_.end(), row);
        const auto b = static_cast<std::size_t>(after - starts_.begin()) - 1;
        return {b, row - starts_[b]};
    }

    void restart(std::size_t from) {
        starts_.resize(blocks_.size());
        for (std::size_t i = from; i < blocks_.size(); ++i)
            starts_[i] = i == 0 ? 0 : starts_[i - 1] + blocks_[i - 1].size();
    }

    std::vector<Block> blocks_;
    std::vector<std::size_t> starts_;
    std::size_t size_ = 0;
    Before before_;
};

} // namespace velquor
