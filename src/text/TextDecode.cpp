/*
 * Turns outside bytes into UTF-8 without ever failing. A LenientDecoder picks its path when built:
 * for UTF-8 or ASCII codesets it copies ASCII as is and replaces ill-formed sequences, otherwise
 * it keeps an iconv descriptor, reset before each conversion. Both paths drop a name's final
 * character that was cut short.
 */
#include "text/TextDecode.h"

#include "text/AsciiCase.h"
#include "text/Utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <utility>

namespace velquor {

namespace {

// Dashes and underscores are dropped and case ignored, so "UTF-8", "utf_8" and "UTF8" all match,
// as does ANSI_X3.4-1968 once reduced to "ansix3.41968".
bool names_utf8(std::string_view codeset) {
    std::string norm;
    for (char c : codeset)
        if (c != '-' && c != '_')
            norm += c;
    // ANSI_X3.4-1968 is what the C and POSIX locales report.
    return norm.empty() || equals_ascii_nocase(norm, "utf8") ||
           equals_ascii_nocase(norm, "ansix3.41968");
}

} // namespace

std::string locale_codeset() {
    // The empty name takes the locale from the environment; only LC_CTYPE is loaded, into a
    // private object freed once the codeset is copied out.
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return {};
    std::string codeset = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    return codeset;
}

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

bool all_ascii(std::string_view bytes) {
    // Eight bytes at a time: tool output is mostly ASCII.
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        // Any byte of 0x80 or above has its high bit set, which the mask finds in all eight at
        // once.
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}

std::string lenient_utf8(std::string_view bytes, bool name) {
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    // Well-formed stretches are copied in one append when a bad sequence or the end is reached.
    const auto* run = p; // start of the well-formed bytes not yet copied
    while (p != end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (const std::size_t n = utf8_sequence_length(p, end)) {
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        bool cut = false;
        p += utf8_maximal_subpart(p, end, cut);
        // When utf8_maximal_subpart reports the sequence as cut short and this is a name, nothing
        // is written; otherwise the subpart becomes one U+FFFD.
        if (!(cut && name))
            out += REPLACEMENT;
        run = p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    return out;
}

} // namespace

LenientDecoder::LenientDecoder(std::string_view codeset) {
    if (names_utf8(codeset))
        return;
    iconv_t cd = ::iconv_open("UTF-8", std::string(codeset).c_str());
    // A codeset that iconv cannot open leaves converter_ null, so the text is treated as UTF-8.
    if (cd != reinterpret_cast<iconv_t>(-1))
        converter_ = cd;
}

LenientDecoder::~LenientDecoder() {
    if (converter_)
        ::iconv_close(static_cast<iconv_t>(converter_));
}

bool LenientDecoder::unchanged(std::string_view bytes) const {
    return !converter_ && all_ascii(bytes);
}

void LenientDecoder::text_in_place(std::string& s) const {
    // Valid UTF-8 would come back unchanged from a UTF-8 decoder, so it is rewritten only when a
    // converter exists or validation fails.
    if (converter_ || !is_valid_utf8(s))
        s = decode(s, false);
}

std::string LenientDecoder::decode(std::string_view bytes, bool name) const {
    if (converter_)
        return convert(bytes, name);
    if (all_ascii(bytes))
        return std::string(bytes);
    return lenient_utf8(bytes, name);
}

std::string LenientDecoder::convert(std::string_view bytes, bool name) const {
    const auto cd = static_cast<iconv_t>(converter_);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t done = 0;
    bool flushing = false;
    for (;;) {
        if (out.size() - done < REPLACEMENT.size() + 16)
            out.resize(out.size() * 2);
        char* dst = out.data() + done;
        std::size_t dst_left = out.size() - done;
        // After all input is used, a call with no input writes any closing shift sequence; its
        // success ends the loop.
        const std::size_t r = flushing ? ::iconv(cd, nullptr, nullptr, &dst, &dst_left)
                                       : ::iconv(cd, &in, &in_left, &dst, &dst_left);
        done = out.size() - dst_left;
        if (r != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EINVAL: a sequence cut off at the end; EILSEQ: bytes that are no character.
        const bool cut_at_end = errno == EINVAL;
        if (!(cut_at_end && name)) {
            out.replace(done, REPLACEMENT.size(), REPLACEMENT);
            done += REPLACEMENT.size();
        }
        if (cut_at_end) {
            flushing = true;
            continue;
        }
        // On EILSEQ one byte is skipped and conversion resumes, so each byte that starts no
        // character gives one U+FFFD.
        ++in;
        --in_left;
    }
    out.resize(done);
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        // For example, "a\r\nb\n" gives "a" and "b", while "\n\n" gives two empty lines.
        lines.push_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.push_back(text.substr(start));
    return lines;
}

} // namespace velquor
