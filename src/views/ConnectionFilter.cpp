#include "views/ConnectionFilter.h"

#include "text/AsciiCase.h"

#include <QString>

#include <algorithm>

namespace velquor {

namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

} // namespace

std::string unicode_lower(std::string_view text) {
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

bool connection_matches(const ConnectionRecord& rec, const std::string& needle) {
    if (needle.empty())
        return true;
    const std::string* fields[] = {&rec.local_ip, &rec.remote_ip,      nullptr,
                                   &rec.state,    &rec.classification, &rec.action};
    static const std::string no_name;
    fields[2] = rec.process_name ? &*rec.process_name : &no_name;
    for (const std::string* f : fields)
        if (unicode_lower(*f).find(needle) != std::string::npos)
            return true;
    return false;
}

std::vector<const RecordsIndex::Entry*> filter_connections(const RecordsIndex& index,
                                                           std::string_view filter_text) {
    const std::string needle = filter_needle(filter_text);
    std::vector<const RecordsIndex::Entry*> rows;
    rows.reserve(index.size());
    for (const auto& entry : index.entries())
        if (connection_matches(entry.second, needle))
            rows.push_back(&entry);
    std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
        return a->second.observed_at > b->second.observed_at;
    });
    return rows;
}

} // namespace velquor
