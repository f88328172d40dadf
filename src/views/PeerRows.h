#pragma once

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// The rows of the peer view, cell texts as shown, all in one string: the view holds a
// row for every stored peer, and separate strings per cell would cost more than the
// peer's own text.
class PeerRows {
  public:
    static constexpr int CELLS = 5;
    // The columns in cell order; the view heads each with its id in upper case.
    static constexpr std::array<const char*, CELLS> COLUMN_IDS = {"ip", "hits", "action", "blocked",
                                                                  "last_seen"};

    std::size_t size() const { return ends_.size() / CELLS; }
    bool empty() const { return ends_.empty(); }
    std::string_view cell(std::size_t row, int column) const;

    void reserve(std::size_t rows) { ends_.reserve(rows * CELLS); }
    void push_back(const std::array<std::string_view, CELLS>& cells);
    // Gives back the room that growing left over.
    void shrink_to_fit();

  private:
    std::string text_;
    std::vector<std::uint32_t> ends_; // where each cell ends in text_
};

// The peer objects of the peers document, blocked first, then by hit count, then by
// last seen, all descending; ties keep document order. A document that is no object
// throws DocumentShapeError.
PeerRows peer_rows(const boost::json::value& peers);

} // namespace velquor
