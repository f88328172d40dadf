#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// The character encoding of the environment's LC_CTYPE locale, read without touching the
// process's global locale; "" when the environment names no usable locale.
std::string locale_codeset();

// Text from outside (a listing tool's output, /proc) as UTF-8, never refused, so that one
// odd process name cannot blind a scan: what does not decode becomes U+FFFD, in UTF-8 one
// for each maximal subpart of an ill-formed sequence, as Unicode recommends. A name may
// end in a character that a byte count cut short (the kernel keeps 15 bytes of a process
// name, netstat 19 of "<pid>/<name>"); that incomplete character is dropped instead.
// Holds a converter for a codeset other than UTF-8, so one decoder serves one thread.
class LenientDecoder {
  public:
    // The C locale's ASCII, "" and a codeset the converter does not know count as UTF-8.
    explicit LenientDecoder(std::string_view codeset);
    ~LenientDecoder();
    LenientDecoder(const LenientDecoder&) = delete;
    LenientDecoder& operator=(const LenientDecoder&) = delete;

    std::string text(std::string_view bytes) const { return decode(bytes, false); }
    std::string name(std::string_view bytes) const { return decode(bytes, true); }
    // `s` decoded as text, left alone where that changes nothing (the usual case).
    void text_in_place(std::string& s) const;
    // Whether decoding changes nothing in `bytes` (ASCII, in UTF-8): then no piece of them
    // needs decoding.
    bool unchanged(std::string_view bytes) const;

  private:
    std::string decode(std::string_view bytes, bool name) const;
    std::string convert(std::string_view bytes, bool name) const;

    void* converter_ = nullptr; // an iconv_t, or nothing for UTF-8
};

// Lines ended by "\r\n", "\r" or "\n"; a text that ends with a line end gives no empty
// last line.
std::vector<std::string_view> split_lines(std::string_view text);

} // namespace velquor
