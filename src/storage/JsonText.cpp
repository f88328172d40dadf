#include "storage/JsonText.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <charconv>
#include <cmath>
#include <string_view>

namespace velquor {
namespace json = boost::json;

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    const auto left = static_cast<std::size_t>(end - p);
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return left >= 2 && cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !cont(p[1]) || !cont(p[2]))
            return 0;
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3]))
            return 0;
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    const auto* run = p;
    auto flush = [&](const unsigned char* upto) {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(upto - run));
    };
    while (p != end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            // A string the reader would refuse must not reach a file: the whole
            // document would read back as its default.
            const std::size_t n = utf8_sequence_length(p, end);
            if (n == 0)
                throw JsonFormError("text is not valid UTF-8");
            p += n;
            continue;
        }
        flush(p);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
            out.append(esc, sizeof esc);
        }
        }
        run = ++p;
    }
    flush(p);
    out.push_back('"');
}

template <class Number> void write_integer(std::string& out, Number n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void write_double(std::string& out, double d) {
    if (!std::isfinite(d))
        throw JsonFormError("a number that is not finite has no JSON form");
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out += text;
    // Without a fraction or exponent it would read back as a whole number.
    if (text.find_first_of(".eE") == std::string_view::npos)
        out += ".0";
}

void new_line(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(2 * depth), ' ');
}

} // namespace

void write_json_text(std::string& out, const json::value& v, int depth) {
    switch (v.kind()) {
    case json::kind::object: {
        const json::object& o = v.get_object();
        if (o.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& member : o) {
            if (!first)
                out.push_back(',');
            first = false;
            new_line(out, depth + 1);
            write_string(out, member.key());
            out += ": ";
            write_json_text(out, member.value(), depth + 1);
        }
        new_line(out, depth);
        out.push_back('}');
        return;
    }
    case json::kind::array: {
        const json::array& a = v.get_array();
        if (a.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : a) {
            if (!first)
                out.push_back(',');
            first = false;
            new_line(out, depth + 1);
            write_json_text(out, element, depth + 1);
        }
        new_line(out, depth);
        out.push_back(']');
        return;
    }
    case json::kind::string:
        write_string(out, v.get_string());
        return;
    case json::kind::int64:
        write_integer(out, v.get_int64());
        return;
    case json::kind::uint64:
        write_integer(out, v.get_uint64());
        return;
    case json::kind::double_:
        write_double(out, v.get_double());
        return;
    case json::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        return;
    case json::kind::null:
        out += "null";
        return;
    }
}

std::string json_text(const json::value& v) {
    std::string out;
    write_json_text(out, v, 0);
    return out;
}

} // namespace velquor
