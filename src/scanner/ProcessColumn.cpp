#include "scanner/ProcessColumn.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace velquor {

namespace {

constexpr std::string_view USERS = "users:(";
constexpr std::string_view PID = ",pid=";
constexpr std::string_view FD = ",fd=";
// The kernel keeps 15 bytes of a process name.
constexpr std::size_t MAX_NAME = 15;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The end of one or more digits at `pos`, or npos.
std::size_t digits_end(std::string_view s, std::size_t pos) {
    std::size_t end = pos;
    while (end < s.size() && is_digit(s[end]))
        ++end;
    return end > pos ? end : std::string_view::npos;
}

// The end of `,pid=N,fd=N)` at `pos`, or npos; the pid's digits go to `digits`.
std::size_t tail_end(std::string_view s, std::size_t pos, std::string_view& digits) {
    if (s.substr(pos, PID.size()) != PID)
        return std::string_view::npos;
    const std::size_t pid_end = digits_end(s, pos + PID.size());
    if (pid_end == std::string_view::npos || s.substr(pid_end, FD.size()) != FD)
        return std::string_view::npos;
    const std::size_t fd_end = digits_end(s, pid_end + FD.size());
    if (fd_end == std::string_view::npos || fd_end >= s.size() || s[fd_end] != ')')
        return std::string_view::npos;
    digits = s.substr(pos + PID.size(), pid_end - pos - PID.size());
    return fd_end + 1;
}

// Calls `found(entry, end)` for each way an entry can start at `pos` of the entries'
// text `s`: with no name, or with a name ending at each quote within reach.
template <class Found> void entries_at(std::string_view s, std::size_t pos, Found found) {
    if (pos + 1 >= s.size() || s[pos] != '(')
        return;
    std::string_view digits;
    if (const std::size_t end = tail_end(s, pos + 1, digits); end != std::string_view::npos)
        found(ProcessEntry{std::nullopt, digits}, end);
    if (s[pos + 1] != '"')
        return;
    const std::size_t name_start = pos + 2;
    for (std::size_t q = name_start; q < s.size() && q <= name_start + MAX_NAME; ++q) {
        if (s[q] != '"')
            continue;
        if (const std::size_t end = tail_end(s, q + 1, digits); end != std::string_view::npos)
            found(ProcessEntry{s.substr(name_start, q - name_start), digits}, end);
    }
}

// Per position of the entries' text: whether the rest from there, right after an entry,
// completes the field (more entries after commas, then the end).
class Completions {
  public:
    explicit Completions(std::string_view s) : s_(s) {
        const std::size_t n = s.size() + 1;
        if (n > sizeof small_) {
            heap_ = std::make_unique<signed char[]>(n);
            memo_ = heap_.get();
        }
        std::fill(memo_, memo_ + n, UNKNOWN);
        // Right to left, so that each position finds the ones it needs settled.
        memo_[s.size()] = YES;
        for (std::size_t i = s.size(); i-- > 0;)
            memo_[i] = s[i] == ',' && any_entry_completing(i + 1) ? YES : NO;
    }

    bool completes(std::size_t pos) const { return memo_[pos] == YES; }

  private:
    static constexpr signed char UNKNOWN = -1, NO = 0, YES = 1;

    bool any_entry_completing(std::size_t pos) const {
        bool any = false;
        entries_at(s_, pos,
                   [&](const ProcessEntry&, std::size_t end) { any = any || memo_[end] == YES; });
        return any;
    }

    std::string_view s_;
    signed char small_[256];
    signed char* memo_ = small_;
    std::unique_ptr<signed char[]> heap_;
};

// Whether the entries' text `s` is the start of a well-formed list cut inside a name,
// with room left in that name for the line break that cut it.
bool cut_inside_name(std::string_view s) {
    // Where entries can start, reached from the first through whole entries and commas.
    std::vector<char> reached(s.size() + 1, 0);
    reached[0] = 1;
    for (std::size_t start = 0; start < s.size(); ++start) {
        if (!reached[start])
            continue;
        if (start + 1 < s.size() && s[start] == '(' && s[start + 1] == '"' &&
            s.size() - (start + 2) < MAX_NAME)
            return true;
        entries_at(s, start, [&](const ProcessEntry&, std::size_t end) {
            if (end < s.size() && s[end] == ',')
                reached[end + 1] = 1;
        });
    }
    return false;
}

// The usual field: each name ends at the next quote and holds none of the field's own
// characters. Another reading would need a name that runs on over a whole "...",pid=N,fd=N),(
// and beyond, more than 15 bytes, so the field reads this one way. Its first entry, or
// nothing when the field is not of that kind (the full reading decides then).
std::optional<ProcessEntry> plain_reading(std::string_view s) {
    std::optional<ProcessEntry> first;
    std::size_t pos = 0;
    for (;;) {
        if (pos + 1 >= s.size() || s[pos] != '(' || s[pos + 1] != '"')
            return std::nullopt;
        const std::size_t close = s.find('"', pos + 2);
        if (close == std::string_view::npos || close - (pos + 2) > MAX_NAME)
            return std::nullopt;
        const std::string_view name = s.substr(pos + 2, close - pos - 2);
        // A loop: find_first_of would search the set once for every byte of the name.
        for (const char c : name)
            if (c == '(' || c == ')' || c == ',')
                return std::nullopt;
        std::string_view digits;
        const std::size_t end = tail_end(s, close + 1, digits);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (!first)
            first = ProcessEntry{name, digits};
        if (end == s.size())
            return first;
        if (s[end] != ',')
            return std::nullopt;
        pos = end + 1;
    }
}

} // namespace

namespace {

// The entries' text of a field that ends as a field ends, or nothing.
std::optional<std::string_view> entries_of(std::string_view text) {
    if (!text.starts_with(USERS) || !text.ends_with(')') || text.size() < USERS.size() + 1)
        return std::nullopt;
    return text.substr(USERS.size(), text.size() - USERS.size() - 1);
}

// Calls `found` once for each different first process of the readings of `entries`.
template <class Found> void for_each_first(std::string_view entries, Found found) {
    const Completions completions(entries);
    std::vector<ProcessEntry> seen;
    entries_at(entries, 0, [&](const ProcessEntry& entry, std::size_t end) {
        if (!completions.completes(end) || std::find(seen.begin(), seen.end(), entry) != seen.end())
            return;
        seen.push_back(entry);
        found(entry);
    });
}

} // namespace

ProcessColumn read_process_column(std::string_view text) {
    ProcessColumn column;
    if (!text.starts_with(USERS))
        return column;
    if (const std::optional<std::string_view> entries = entries_of(text)) {
        if (const std::optional<ProcessEntry> plain = plain_reading(*entries)) {
            column.readings = 1;
            column.first = *plain;
            return column;
        }
        for_each_first(*entries, [&](const ProcessEntry& entry) {
            if (column.readings++ == 0)
                column.first = entry;
        });
        if (column.readings > 0)
            return column;
    }
    column.cut_in_name = cut_inside_name(text.substr(USERS.size()));
    return column;
}

std::vector<ProcessEntry> first_processes(std::string_view text) {
    std::vector<ProcessEntry> firsts;
    if (const std::optional<std::string_view> entries = entries_of(text))
        for_each_first(*entries, [&](const ProcessEntry& entry) { firsts.push_back(entry); });
    return firsts;
}

} // namespace velquor
