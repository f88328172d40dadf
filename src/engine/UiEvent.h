#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velquor {

// ("status", text), ("log", text) or ("scan_complete", count).
struct UiEvent {
    std::string kind;
    std::variant<std::string, std::int64_t> payload;
};

} // namespace velquor
