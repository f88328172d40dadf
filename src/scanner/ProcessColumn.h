#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velquor {

// One process of ss's users field: ("name",pid=N,fd=N), the quoted name possibly absent.
struct ProcessEntry {
    std::optional<std::string_view> name; // the bytes between the quotes
    std::string_view digits;              // the pid's digits, at least one

    bool operator==(const ProcessEntry&) const = default;
};

// ss prints a process name between quotes as the kernel keeps it, escaping nothing, so a
// name can hold quotes, commas, parentheses and line breaks. What it cannot do is exceed
// 15 bytes. So the field is read as a whole: users:( then entries joined by commas, then
// ), each entry (["name"],pid=N,fd=N) with a name of 15 bytes at most. Only a reading of
// the whole field counts; a name that writes a pid of its own into the field makes no
// reading in which that pid is an owner, unless the name could also be read as a whole
// entry, which is what `first` then shows.
struct ProcessColumn {
    // How many different first processes the readings of the whole field give: none when
    // the field is not well-formed, more than one when it reads more than one way.
    std::size_t readings = 0;
    ProcessEntry first; // the first of them
    // The text is the start of a well-formed field cut inside a name: a line break in a
    // name ended the tool's line there.
    bool cut_in_name = false;
};

// Reads `text`, the process column and whatever follows it on the line.
ProcessColumn read_process_column(std::string_view text);

// Every different first process of the readings of `text` (a field that reads more than
// one way), in the order of their names' ends.
std::vector<ProcessEntry> first_processes(std::string_view text);

} // namespace velquor
