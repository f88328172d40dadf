/*
 * Parses JSON text with Boost.JSON's basic_parser driven by JsonReader, a handler that pushes each
 * value onto a value_stack. parse_json_text builds the whole value in the caller's storage.
 * for_each_array_element sets `element` instead, so each element of the top-level array is
 * released, handed to the callback, and its memory reset before the next one is read. When element
 * reading fails, the text is parsed again whole to tell JSON that is not an array apart from text
 * that is not JSON.
 */
#include "storage/JsonText.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>
#include <memory>

namespace velquor {
namespace json = boost::json;

namespace {

// Builds the value like Boost.JSON's own parser, except that fractional numbers are
// converted from their text with std::from_chars: Boost 1.81's conversion is off by
// one unit in the last place for many inputs, which would break read-write round trips.
class JsonReader {
  public:
    // The limits basic_parser checks counts and lengths against: those of Boost.JSON's own
    // containers.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack st;
    // When set, the text must be an array, and each element is built alone and handed
    // over, so the whole array is never held at once.
    const std::function<void(const json::value&)>* element = nullptr;
    // Set when a value other than an array stands at the top in element mode; the parse then stops
    // with a syntax error.
    bool not_array = false;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code& ec) {
        if (!inside_array(ec))
            return false;
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t n, json::error_code&) {
        --depth_;
        st.push_object(n);
        return value_done();
    }
    bool on_array_begin(json::error_code&) {
        ++depth_;
        return true;
    }
    // In element mode the top-level array's own end pushes nothing: its elements were already
    // handed over one by one.
    bool on_array_end(std::size_t n, json::error_code&) {
        if (--depth_ == 0 && element)
            return true;
        st.push_array(n);
        return value_done();
    }
    // Keys need no inside_array check: a key only occurs inside an object, which already passed
    // it.
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        st.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
        if (!inside_array(ec))
            return false;
        st.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        return leaf(ec, [&] { st.push_string(s); });
    }
    // number_ gathers a number's text when it arrives in parts; the final call adds the last part.
    bool on_number_part(json::string_view s, json::error_code& ec) {
        if (!inside_array(ec))
            return false;
        number_.append(s.data(), s.size());
        return true;
    }
    // An integer's parts are no longer needed, so number_ is emptied for the next number.
    bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) {
        return leaf(ec, [&] {
            number_.clear();
            st.push_int64(i);
        });
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
        return leaf(ec, [&] {
            number_.clear();
            st.push_uint64(u);
        });
    }
    bool on_double(double approx, json::string_view s, json::error_code& ec) {
        if (!inside_array(ec))
            return false;
        number_.append(s.data(), s.size());
        const char* first = number_.data();
        const char* last = first + number_.size();
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        // An out-of-range result whose approximation is below 1 in magnitude is an underflow. For
        // example, "-1e-400" becomes -0.0, with the sign taken from the text's first character.
        if (r.ec == std::errc::result_out_of_range && std::isfinite(approx) &&
            std::fabs(approx) < 1.0) {
            d = number_.front() == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != last) {
            // Beyond the largest double: such a number has no value to keep.
            ec = json::error::exponent_overflow;
            return false;
        }
        // Emptied so the next number's parts start from nothing.
        number_.clear();
        st.push_double(d);
        return value_done();
    }
    bool on_bool(bool b, json::error_code& ec) {
        return leaf(ec, [&] { st.push_bool(b); });
    }
    bool on_null(json::error_code& ec) {
        return leaf(ec, [&] { st.push_null(); });
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

  private:
    // A value without parts: pushed once inside_array allows it, then done.
    template <class Push> bool leaf(json::error_code& ec, Push push) {
        if (!inside_array(ec))
            return false;
        push();
        return value_done();
    }
    // Only the element-by-element reading minds: anything but an array at the top.
    bool inside_array(json::error_code& ec) {
        // depth_ 0 in element mode means a value at the top that is not an array; arrays
        // themselves never call this.
        if (element && depth_ == 0) {
            not_array = true;
            ec = json::error::syntax;
            return false;
        }
        return true;
    }
    bool value_done() {
        // depth_ 1 marks a value that just closed directly inside the top-level array. In
        // "[1,{\"a\":2}]" the 2 closes at depth 2 and stays on the stack, while the whole object
        // is handed over once its end brings depth_ back to 1.
        if (element && depth_ == 1) {
            {
                // The block ends v's life before element_memory_.release() frees the memory it
                // lives in, so the callback must not keep references into v.
                const json::value v = st.release();
                (*element)(v);
            }
            st.reset(json::storage_ptr(&element_memory_));
            element_memory_.release();
        }
        return true;
    }

    std::string number_;
    std::size_t depth_ = 0;
    unsigned char element_buffer_[4096];
    // A 4096-byte buffer lets small elements be built without the heap; release readies it for the
    // next element.
    json::monotonic_resource element_memory_{element_buffer_, sizeof element_buffer_};

  public:
    json::storage_ptr element_storage() { return json::storage_ptr(&element_memory_); }
};

} // namespace

std::optional<json::value> parse_json_text(std::string_view text, json::storage_ptr sp) {
    json::parse_options opt;
    opt.max_depth = MAX_JSON_DEPTH;
    json::basic_parser<JsonReader> p(opt);
    // Values are built in sp, the caller's storage.
    p.handler().st.reset(std::move(sp));
    json::error_code ec;
    const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
    // Trailing text or a parse error gives nullopt.
    if (ec || used != text.size())
        return std::nullopt;
    return p.handler().st.release();
}

ArrayText for_each_array_element(std::string_view text,
                                 const std::function<void(const json::value&)>& element) {
    json::parse_options opt;
    opt.max_depth = MAX_JSON_DEPTH;
    // Heap-held: the handler carries a buffer for the elements.
    auto p = std::make_unique<json::basic_parser<JsonReader>>(opt);
    JsonReader& h = p->handler();
    h.element = &element;
    // Each element is built in the reader's element memory, which is reset after every element.
    h.st.reset(h.element_storage());
    json::error_code ec;
    const std::size_t used = p->write_some(false, text.data(), text.size(), ec);
    if (!ec && used == text.size())
        return ArrayText::array;
    // Text such as "{}" sets not_array and parses whole, so it is not_array. "{" also sets
    // not_array at its opening brace, but it fails the whole parse, so it is not_json.
    if (h.not_array && parse_json_text(text))
        return ArrayText::not_array;
    return ArrayText::not_json;
}

} // namespace velquor
