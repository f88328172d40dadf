// Reading a document: whatever the reader accepts must write back in the text form, read
// again to the same value and write the same bytes again.
#include "FuzzCheck.h"
#include "storage/JsonText.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace json = boost::json;
using namespace velquor;

// Without recursion, so that a reader that let too deep a document through is reported
// as such and not as a stack overflow here.
std::size_t depth_of(const json::value& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json::value*, std::size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        const auto [v, d] = todo.back();
        todo.pop_back();
        if (const json::object* o = v->if_object()) {
            deepest = std::max(deepest, d + 1);
            for (const auto& m : *o)
                todo.emplace_back(&m.value(), d + 1);
        } else if (const json::array* a = v->if_array()) {
            deepest = std::max(deepest, d + 1);
            for (const json::value& e : *a)
                todo.emplace_back(&e, d + 1);
        }
    }
    return deepest;
}

// Stricter than json::value's ==: member order, the kind of every number and the sign of
// a zero all count, since each of them shows in the written text.
bool same(const json::value& a, const json::value& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case json::kind::object: {
        const json::object& x = a.get_object();
        const json::object& y = b.get_object();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->key() != j->key() || !same(i->value(), j->value()))
                return false;
        return true;
    }
    case json::kind::array: {
        const json::array& x = a.get_array();
        const json::array& y = b.get_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i]))
                return false;
        return true;
    }
    case json::kind::double_: {
        const double x = a.get_double();
        const double y = b.get_double();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
        return a == b;
    }
}

std::string written(const json::value& v) {
    try {
        return json_text(v);
    } catch (const JsonFormError&) {
        // Everything the reader accepts has a text form.
        FUZZ_CHECK(!"an accepted document has no text form");
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::optional<json::value> first = parse_json_text(input);
    if (!first)
        return 0;
    FUZZ_CHECK(depth_of(*first) <= MAX_JSON_DEPTH);

    const std::string text = written(*first);
    FUZZ_CHECK(!text.empty() && text.back() != '\n');
    const std::optional<json::value> second = parse_json_text(text);
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK(same(*first, *second));
    FUZZ_CHECK(written(*second) == text);

    // save_json hands the text over in chunks; a small one splits every kind of piece.
    std::string joined;
    write_json_text(
        *second, [&joined](std::string_view piece) { joined += piece; }, 1 + size % 61);
    FUZZ_CHECK(joined == text);
    return 0;
}
