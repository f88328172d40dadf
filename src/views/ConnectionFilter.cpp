/*
 * Text matching for the connection filter. The needle and each field text are lower-cased the same
 * way, and a record matches when the needle occurs as a substring of any of its six fields.
 * filter_connections applies this to a whole records index and orders the matches newest first.
 * The result is the rows built from scratch, which the step-by-step view must always equal.
 */
#include "views/ConnectionFilter.h"

#include "text/AsciiCase.h"

#include <QString>

#include <algorithm>

namespace velquor {

namespace {

// This is true when no byte has its high bit set, which means the UTF-8 text is plain ASCII.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

} // namespace

std::string unicode_lower(std::string_view text) {
    // Plain ASCII is folded byte by byte without building a QString; any other text goes through
    // Qt's Unicode lower-casing.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            c = ascii_lower(c);
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

std::string filter_needle(std::string_view filter_text) {
    // Trimmed by Unicode white space, as the text entry may hold any character.
    const QString trimmed =
        QString::fromUtf8(filter_text.data(), static_cast<qsizetype>(filter_text.size())).trimmed();
    return unicode_lower(trimmed.toStdString());
}

bool text_matches(std::string_view text, const std::string& needle) {
    return needle.empty() || unicode_lower(text).find(needle) != std::string::npos;
}

bool connection_matches(const ConnectionRecord& rec, const std::string& needle) {
    if (needle.empty())
        return true;
    // A missing process name becomes an empty field, which only an empty needle would match, and
    // that case has already returned.
    const std::string_view fields[] = {
        rec.local_ip, rec.remote_ip,      rec.process_name ? *rec.process_name : std::string_view(),
        rec.state,    rec.classification, rec.action};
    return std::any_of(std::begin(fields), std::end(fields),
                       [&](std::string_view f) { return text_matches(f, needle); });
}

std::vector<std::size_t> filter_connections(const RecordsIndex& index,
                                            std::string_view filter_text) {
    const std::string needle = filter_needle(filter_text);
    std::vector<std::pair<std::size_t, std::string>> rows; // position, observed_at
    for (std::size_t position = 0; position < index.size(); ++position) {
        ConnectionRecord rec = index.record(position);
        if (connection_matches(rec, needle))
            rows.emplace_back(position, std::move(rec.observed_at));
    }
    // The observed_at texts are compared as strings, greater first; stable_sort keeps index order
    // among equal stamps.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::size_t> positions;
    positions.reserve(rows.size());
    for (const auto& row : rows)
        positions.push_back(row.first);
    return positions;
}

} // namespace velquor
