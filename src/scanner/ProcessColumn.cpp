#include "scanner/ProcessColumn.h"

namespace velquor {

namespace {

constexpr std::string_view USERS = "users:((";
constexpr std::string_view PID = ",pid=";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The pattern's tail from `pos`: ",pid=" and one or more digits.
std::optional<std::string_view> pid_digits_at(std::string_view text, std::size_t pos) {
    if (text.substr(pos, PID.size()) != PID)
        return std::nullopt;
    const std::size_t start = pos + PID.size();
    std::size_t end = start;
    while (end < text.size() && is_digit(text[end]))
        ++end;
    if (end == start)
        return std::nullopt;
    return text.substr(start, end - start);
}

} // namespace

std::optional<ProcessColumnMatch> find_process_column(std::string_view text) {
    std::size_t at = text.find(USERS);
    while (at != std::string_view::npos) {
        const std::size_t pos = at + USERS.size();
        // The optional name starts with a quote and runs to the next quote; where the
        // quote is there, the pattern without the name cannot match (it needs a comma).
        if (pos < text.size() && text[pos] == '"') {
            const std::size_t close = text.find('"', pos + 1);
            if (close != std::string_view::npos && close > pos + 1) {
                if (auto digits = pid_digits_at(text, close + 1))
                    return ProcessColumnMatch{text.substr(pos + 1, close - pos - 1), *digits};
            }
        } else if (auto digits = pid_digits_at(text, pos)) {
            return ProcessColumnMatch{std::nullopt, *digits};
        }
        at = text.find(USERS, at + 1);
    }
    return std::nullopt;
}

} // namespace velquor
