#include "storage/JsonText.h"

#include "text/Utf8.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velquor {
namespace json = boost::json;

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Writes through a raw pointer into a string used as a buffer, growing it ahead: the
// text is built from hundreds of thousands of short pieces, and per-piece std::string
// appends would dominate the cost. With an output it is a chunk instead, handed over
// whenever it is full, so a large document is never held whole.
class TextSink {
  public:
    TextSink(std::string& buf, std::size_t at,
             const std::function<void(std::string_view)>* out = nullptr, std::size_t chunk = 0)
        : buf_(buf), start_(at), out_(out), chunk_(chunk) {
        if (buf.size() < at + 256)
            buf.resize(at + 256);
        cur_ = buf.data() + at;
        end_ = buf.data() + buf.size();
    }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    std::size_t offset() const { return static_cast<std::size_t>(cur_ - buf_.data()); }
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n)
            grow(n);
        return cur_;
    }
    void commit(std::size_t n) { cur_ += n; }
    void put(const char* data, std::size_t n) {
        std::memcpy(room(n), data, n);
        cur_ += n;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void put(char c) {
        *room(1) = c;
        ++cur_;
    }
    // Hands what is not yet handed over to the output.
    void flush() {
        (*out_)(std::string_view(buf_.data() + start_, offset() - start_));
        cur_ = buf_.data() + start_;
    }

  private:
    [[gnu::noinline]] void grow(std::size_t n) {
        // A chunk grows to its full size first, so that a small document takes little
        // room; then it is handed over whenever it is full.
        if (out_ && buf_.size() >= chunk_) {
            flush();
            if (static_cast<std::size_t>(end_ - cur_) >= n)
                return;
        }
        // Doubles what this sink has written, not the whole buffer: a short piece
        // written after a long body must not zero-fill another body's length.
        const std::size_t len = offset();
        std::size_t more = std::max(n, len - start_ + 256);
        if (out_ && buf_.size() < chunk_)
            more = std::max(n, std::min(more, chunk_ - len));
        buf_.resize(len + more);
        cur_ = buf_.data() + len;
        end_ = buf_.data() + buf_.size();
    }

    std::string& buf_;
    std::size_t start_;
    const std::function<void(std::string_view)>* out_;
    std::size_t chunk_;
    char* cur_;
    char* end_;
};

// 1 for the bytes a string cannot carry as they are: controls, '"', '\\', and every
// byte of a multi-byte sequence (checked for well-formed UTF-8).
constexpr std::array<bool, 256> SPECIAL = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return t;
}();

// The letter of a two-character escape for the bytes that have one; 0 for the others.
constexpr std::array<char, 0x80> SHORT_ESCAPE = [] {
    std::array<char, 0x80> t{};
    t['"'] = '"';
    t['\\'] = '\\';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    return t;
}();

void write_escaped(TextSink& sink, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p != end) {
        const auto* run = p;
        while (p != end && !SPECIAL[*p])
            ++p;
        sink.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c >= 0x80) {
            // A string the reader would refuse must not reach a file: the whole
            // document would read back as its default.
            const std::size_t n = utf8_sequence_length(p, end);
            if (n == 0)
                throw JsonFormError("text is not valid UTF-8");
            sink.put(reinterpret_cast<const char*>(p), n);
            p += n;
            continue;
        }
        if (const char letter = SHORT_ESCAPE[c]) {
            const char esc[2] = {'\\', letter};
            sink.put(esc, sizeof esc);
        } else {
            const char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
            sink.put(esc, sizeof esc);
        }
        ++p;
    }
}

// Whether no byte of the word w is SPECIAL. A borrow can only start at a byte that
// really is one, so the test never fails a word that is plain.
template <class Word> bool plain_word(Word w) {
    constexpr Word ONES = static_cast<Word>(0x0101010101010101ULL);
    constexpr Word HIGH = static_cast<Word>(0x8080808080808080ULL);
    const Word t =
        (w - ONES * 0x20) | ((w ^ (ONES * '"')) - ONES) | ((w ^ (ONES * '\\')) - ONES) | w;
    return (t & HIGH) == 0;
}

template <class Word> Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

template <class Word> void store(char* p, Word w) {
    std::memcpy(p, &w, sizeof w);
}

// Copies n bytes when none of them needs an escape, in whole words (the last one
// overlapping its predecessor); false, with dst partly written, when one does.
[[gnu::always_inline]] inline bool copy_if_plain(char* dst, const char* src, std::size_t n) {
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            const auto w = load<std::uint64_t>(src + i);
            if (!plain_word(w))
                return false;
            store(dst + i, w);
        }
        const auto w = load<std::uint64_t>(src + n - 8);
        if (!plain_word(w))
            return false;
        store(dst + n - 8, w);
        return true;
    }
    if (n >= 4) {
        const auto a = load<std::uint32_t>(src);
        const auto b = load<std::uint32_t>(src + n - 4);
        if (!plain_word(a) || !plain_word(b))
            return false;
        store(dst, a);
        store(dst + n - 4, b);
        return true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (SPECIAL[static_cast<unsigned char>(src[i])])
            return false;
        dst[i] = src[i];
    }
    return true;
}

[[gnu::always_inline]] inline void write_string(TextSink& sink, std::string_view s) {
    const std::size_t n = s.size();
    char* at = sink.room(n + 2);
    at[0] = '"';
    if (copy_if_plain(at + 1, s.data(), n)) {
        at[n + 1] = '"';
        sink.commit(n + 2);
        return;
    }
    sink.commit(1);
    write_escaped(sink, s);
    sink.put('"');
}

template <class Number> void write_integer(TextSink& sink, Number n) {
    char* at = sink.room(24);
    sink.commit(static_cast<std::size_t>(std::to_chars(at, at + 24, n).ptr - at));
}

void write_double(TextSink& sink, double d) {
    if (!std::isfinite(d))
        throw JsonFormError("a number that is not finite has no JSON form");
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    sink.put(text);
    // Without a fraction or exponent it would read back as a whole number.
    if (text.find_first_of(".eE") == std::string_view::npos)
        sink.put(".0", 2);
}

// A line break and the indentation of depth, after a comma when one is due.
[[gnu::always_inline]] inline void new_line(TextSink& sink, int depth, bool comma = false) {
    const auto n = static_cast<std::size_t>(2 * depth);
    // Spaces go in 8-byte stores, possibly past the indentation into the room's slack.
    char* at = sink.room(n + 10);
    char* q = at;
    if (comma)
        *q++ = ',';
    *q++ = '\n';
    for (std::size_t i = 0; i < n; i += 8)
        std::memcpy(q + i, "        ", 8);
    sink.commit(static_cast<std::size_t>(q - at) + n);
}

void write_value(TextSink& sink, const json::value& v, int depth);

// The common leaves without a call of their own; containers and the rest recurse.
[[gnu::always_inline]] inline void write_child(TextSink& sink, const json::value& v, int depth) {
    switch (v.kind()) {
    case json::kind::string:
        write_string(sink, v.get_string());
        return;
    case json::kind::int64:
        write_integer(sink, v.get_int64());
        return;
    case json::kind::null:
        sink.put("null", 4);
        return;
    default:
        write_value(sink, v, depth);
    }
}

// ",\n", the indentation, the quoted key and ": " of a member, in one reservation.
[[gnu::always_inline]] inline void write_key(TextSink& sink, std::string_view key, int depth,
                                             bool comma) {
    const std::size_t n = key.size();
    const auto indent = static_cast<std::size_t>(2 * depth);
    char* at = sink.room(n + indent + 16);
    char* q = at;
    if (comma)
        *q++ = ',';
    *q++ = '\n';
    for (std::size_t i = 0; i < indent; i += 8)
        std::memcpy(q + i, "        ", 8);
    q += indent;
    *q++ = '"';
    if (copy_if_plain(q, key.data(), n)) {
        std::memcpy(q + n, "\": ", 3);
        sink.commit(static_cast<std::size_t>(q - at) + n + 3);
        return;
    }
    sink.commit(static_cast<std::size_t>(q - at));
    write_escaped(sink, key);
    sink.put("\": ", 3);
}

// Writes the line start, indentation, quoted key and ": " of a member at q and returns
// the end; nullptr when the key needs an escape.
[[gnu::always_inline]] inline char* put_key(char* q, std::string_view key, std::size_t indent,
                                            bool comma) {
    if (comma)
        *q++ = ',';
    *q++ = '\n';
    for (std::size_t i = 0; i < indent; i += 8)
        std::memcpy(q + i, "        ", 8);
    q += indent;
    *q++ = '"';
    if (!copy_if_plain(q, key.data(), key.size()))
        return nullptr;
    q += key.size();
    std::memcpy(q, "\": ", 3);
    return q + 3;
}

// Writes a value that is plain text or a whole number at q and returns the end; nullptr
// for any other value or for text that needs an escape. Needs leaf_room(v) bytes at q.
[[gnu::always_inline]] inline char* put_leaf(char* q, const json::value& v) {
    if (const json::string* s = v.if_string()) {
        const std::size_t n = s->size();
        *q++ = '"';
        if (!copy_if_plain(q, s->data(), n))
            return nullptr;
        q[n] = '"';
        return q + n + 1;
    }
    if (const std::int64_t* i = v.if_int64())
        return std::to_chars(q, q + 24, *i).ptr;
    return nullptr;
}

// How much room put_leaf needs for v; 0 when it would not write v.
[[gnu::always_inline]] inline std::size_t leaf_room(const json::value& v) {
    if (const json::string* s = v.if_string())
        return s->size() + 26;
    return v.is_int64() ? 26 : 0;
}

// A member, in one reservation when its value is plain text or a whole number, which
// most members of every document are: the text is made in one pass without a check
// of the room between its pieces.
[[gnu::always_inline]] inline void write_member(TextSink& sink, std::string_view key,
                                                const json::value& v, int depth, bool comma) {
    const auto indent = static_cast<std::size_t>(2 * depth);
    if (const std::size_t leaf = leaf_room(v)) {
        char* at = sink.room(key.size() + indent + 16 + leaf);
        if (char* q = put_key(at, key, indent, comma)) {
            if ((q = put_leaf(q, v))) {
                sink.commit(static_cast<std::size_t>(q - at));
                return;
            }
        }
    }
    // Nothing was committed: the general path writes the member anew.
    write_key(sink, key, depth, comma);
    write_child(sink, v, depth);
}

// An array element, like write_member.
[[gnu::always_inline]] inline void write_element(TextSink& sink, const json::value& v, int depth,
                                                 bool comma) {
    const auto indent = static_cast<std::size_t>(2 * depth);
    if (const std::size_t leaf = leaf_room(v)) {
        char* at = sink.room(indent + 10 + leaf);
        char* q = at;
        if (comma)
            *q++ = ',';
        *q++ = '\n';
        for (std::size_t i = 0; i < indent; i += 8)
            std::memcpy(q + i, "        ", 8);
        if ((q = put_leaf(q + indent, v))) {
            sink.commit(static_cast<std::size_t>(q - at));
            return;
        }
    }
    new_line(sink, depth, comma);
    write_child(sink, v, depth);
}

// Asks for the memory that writing v reads first, its text or its first member, without
// reading any of it: a large document is mostly separate allocations, and the writer
// would otherwise wait for each in turn.
[[gnu::always_inline]] inline void prefetch(const json::value& v) {
    switch (v.kind()) {
    case json::kind::string:
        __builtin_prefetch(v.get_string().data());
        return;
    case json::kind::object:
        __builtin_prefetch(v.get_object().begin());
        return;
    case json::kind::array:
        __builtin_prefetch(v.get_array().data());
        return;
    default:
        return;
    }
}

[[gnu::always_inline]] inline void prefetch(const json::key_value_pair& member) {
    __builtin_prefetch(member.key().data());
    prefetch(member.value());
}

// How many items ahead the writer asks for memory.
constexpr std::size_t AHEAD = 2;

// "{}" or "[]" when there is nothing inside; otherwise the opening bracket, each item by
// `item` (given whether a comma goes before it), and the closing bracket on a line of its own.
template <class Items, class Item>
[[gnu::always_inline]] inline void write_container(TextSink& sink, const Items& items, char open,
                                                   char close, int depth, Item item) {
    if (items.empty()) {
        const char empty[2] = {open, close};
        sink.put(empty, sizeof empty);
        return;
    }
    sink.put(open);
    const auto* const first = &*items.begin();
    const std::size_t n = items.size();
    for (std::size_t i = 0; i < std::min(n, AHEAD); ++i)
        prefetch(first[i]);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n)
            prefetch(first[i + AHEAD]);
        item(first[i], i != 0);
    }
    new_line(sink, depth);
    sink.put(close);
}

void write_value(TextSink& sink, const json::value& v, int depth) {
    switch (v.kind()) {
    case json::kind::object:
        write_container(sink, v.get_object(), '{', '}', depth,
                        [&](const json::key_value_pair& member, bool comma) {
                            write_member(sink, member.key(), member.value(), depth + 1, comma);
                        });
        return;
    case json::kind::array:
        write_container(sink, v.get_array(), '[', ']', depth,
                        [&](const json::value& element, bool comma) {
                            write_element(sink, element, depth + 1, comma);
                        });
        return;
    case json::kind::uint64:
        write_integer(sink, v.get_uint64());
        return;
    case json::kind::double_:
        write_double(sink, v.get_double());
        return;
    case json::kind::bool_:
        if (v.get_bool())
            sink.put("true", 4);
        else
            sink.put("false", 5);
        return;
    default: // the common leaves: text, whole numbers and null
        write_child(sink, v, depth);
    }
}

} // namespace

void write_json_text(std::string& out, const json::value& v, int depth) {
    const std::size_t start = out.size();
    TextSink sink(out, start);
    try {
        write_value(sink, v, depth);
    } catch (...) {
        out.resize(start);
        throw;
    }
    out.resize(sink.offset());
}

void write_json_text(const json::value& v, const std::function<void(std::string_view)>& out,
                     std::size_t chunk) {
    std::string buf;
    TextSink sink(buf, 0, &out, chunk);
    write_value(sink, v, 0);
    sink.flush();
}

std::string json_text(const json::value& v) {
    std::string out;
    write_json_text(out, v, 0);
    return out;
}

} // namespace velquor
