#include "VoradezEdad/Base/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vz::Text {

namespace {

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The length of the valid UTF-8 sequence at `i`, or 0 when it is invalid; `consumed` is then the
// length of its maximal invalid subpart (the lead byte and the continuation bytes that still fitted),
// which is what one U+FFFD replaces, as the Unicode standard recommends and ICU does.
std::size_t sequenceAt(std::string_view bytes, std::size_t i, std::size_t& consumed) noexcept {
    const auto c = static_cast<unsigned char>(bytes[i]);
    consumed = 1;
    if (c < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (c == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) {
            low = 0x90;
        } else if (c == 0xF4) {
            high = 0x8F; // nothing beyond U+10FFFF
        }
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= bytes.size()) {
            return 0;
        }
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        consumed = k + 1;
    }
    return length;
}

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view lineBreakSymbol = "\xE2\x8F\x8E";       // U+23CE "⏎"
constexpr std::string_view firstStrongIsolate = "\xE2\x81\xA8";    // U+2068
constexpr std::string_view popDirectionalIsolate = "\xE2\x81\xA9"; // U+2069
constexpr std::string_view leftToRightMark = "\xE2\x80\x8E";       // U+200E

// The code point of one valid UTF-8 sequence.
UChar32 codePoint(std::string_view sequence) noexcept {
    const auto byte = [&](std::size_t k) {
        return static_cast<UChar32>(static_cast<unsigned char>(sequence[k]));
    };
    switch (sequence.size()) {
    case 1:
        return byte(0);
    case 2:
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
               (byte(3) & 0x3F);
    }
}

bool isJoiner(UChar32 c) noexcept {
    return c == 0x200C || c == 0x200D; // ZERO WIDTH NON-JOINER, ZERO WIDTH JOINER
}

// Characters that draw nothing: zero-width spaces and joiners, direction marks, the byte order mark,
// invisible operators, fillers. Variation selectors only pick a glyph's style (an emoji's colour) and
// are kept.
bool drawsNothing(UChar32 c) noexcept {
    const bool variationSelector = (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
    return !variationSelector && u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// What one character of a name is shown as: itself, or a visible stand-in. Direction controls and marks
// inside the name are replaced rather than kept inside its isolate: there they would still reorder the
// name's own characters, and "exe.jpg" drawn for "gpj.exe" is the disguise itself. A character that
// draws nothing is replaced too, so "zero\u200Bwidth.txt" cannot pass for "zerowidth.txt"; only a joiner
// between two characters beyond ASCII stays, as emoji sequences and several scripts need it there.
std::string_view shownCharacter(std::string_view sequence, UChar32 before, UChar32 after) noexcept {
    const UChar32 c = codePoint(sequence);
    if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) {
        return lineBreakSymbol; // LF, CR, LINE SEPARATOR, PARAGRAPH SEPARATOR
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        return replacementCharacter; // C0, DEL, C1
    }
    if (isJoiner(c) && before > 0x7F && after > 0x7F) {
        return sequence;
    }
    if (drawsNothing(c)) {
        return replacementCharacter;
    }
    return sequence;
}

bool isRightToLeft(UChar32 c) noexcept {
    const UCharDirection direction = u_charDirection(c);
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

bool isLeftToRight(UChar32 c) noexcept {
    return u_charDirection(c) == U_LEFT_TO_RIGHT;
}

bool isPrintableAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A repaired text as its characters: each one's UTF-8 sequence and code point.
struct Characters {
    std::vector<std::string_view> sequences;
    std::vector<UChar32> points;
};

Characters charactersOf(std::string_view repaired) {
    Characters characters;
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < repaired.size();) {
        const std::size_t length = sequenceAt(repaired, i, consumed); // never 0 once repaired
        characters.sequences.push_back(repaired.substr(i, length));
        characters.points.push_back(codePoint(characters.sequences.back()));
        i += length;
    }
    return characters;
}

bool isDirectionControl(UChar32 c) noexcept {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
}

// Where `points[k]` opens an isolate that a name shown by nameForDisplay would: a first-strong isolate,
// perhaps a left-to-right mark, and its pop before any other direction control. The end of such an
// isolate (its pop's index) when it does; 0 otherwise.
std::size_t shownNameEnd(const std::vector<UChar32>& points, std::size_t k) noexcept {
    if (points[k] != 0x2068) {
        return 0;
    }
    std::size_t j = k + 1;
    if (j < points.size() && points[j] == 0x200E) {
        ++j;
    }
    for (; j < points.size(); ++j) {
        if (points[j] == 0x2069) {
            return j;
        }
        if (isDirectionControl(points[j])) {
            return 0;
        }
    }
    return 0;
}

// What the text's character `k` is shown as, beside its neighbours.
std::string_view shownAt(const Characters& characters, std::size_t k) noexcept {
    const auto& points = characters.points;
    const UChar32 before = k > 0 ? points[k - 1] : 0;
    const UChar32 after = k + 1 < points.size() ? points[k + 1] : 0;
    return shownCharacter(characters.sequences[k], before, after);
}

// The characters of a repaired text as a name's are shown. With `keepShownNames`, the isolates
// nameForDisplay put around names stay as they are. `startsRightToLeft`: whether the first character
// with a direction of its own, among those shown as they are, is right to left.
std::string shownText(std::string_view repaired, bool keepShownNames, bool& startsRightToLeft) {
    const Characters characters = charactersOf(repaired);
    const auto& [sequences, points] = characters;
    std::string shown;
    shown.reserve(repaired.size());
    bool directionSeen = false;
    startsRightToLeft = false;
    std::size_t isolateEnd = 0; // the pop of the shown name being copied, 0 outside one
    for (std::size_t k = 0; k < sequences.size(); ++k) {
        if (keepShownNames && isolateEnd == 0 && (isolateEnd = shownNameEnd(points, k)) != 0) {
            shown.append(sequences[k]); // the isolate and its mark, as the name was given them
            if (points[k + 1] == 0x200E) {
                shown.append(sequences[++k]);
            }
            continue;
        }
        if (isolateEnd != 0 && k == isolateEnd) {
            shown.append(sequences[k]);
            isolateEnd = 0;
            continue;
        }
        const std::string_view character = shownAt(characters, k);
        if (!directionSeen && character == sequences[k]) {
            directionSeen = isLeftToRight(points[k]) || isRightToLeft(points[k]);
            startsRightToLeft = isRightToLeft(points[k]);
        }
        shown.append(character);
    }
    return shown;
}

} // namespace

std::string lineForDisplay(std::string_view line) {
    if (isPrintableAscii(line)) {
        return std::string(line);
    }
    bool startsRightToLeft = false; // a line is its own paragraph: its direction is the terminal's
    return shownText(repairUtf8(line), true, startsRightToLeft);
}

std::string nameForDisplay(std::string_view name) {
    if (isPrintableAscii(name)) {
        return std::string(name);
    }
    bool startsRightToLeft = false;
    const std::string shown = shownText(repairUtf8(name), false, startsRightToLeft);
    // The isolate takes its direction from the first letter. A name that starts in a right-to-left script
    // is pinned left to right, so that its extension stays at its end ("שלום.txt", not "txt.שלום").
    std::string out(firstStrongIsolate);
    if (startsRightToLeft) {
        out.append(leftToRightMark);
    }
    out.append(shown);
    out.append(popDirectionalIsolate);
    return out;
}

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        if (const std::size_t length = sequenceAt(bytes, i, consumed); length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(replacementCharacter);
            i += consumed;
        }
    }
    return out;
}

std::string repairUtf8(std::string&& bytes) {
    if (isValidUtf8(bytes)) {
        return std::move(bytes);
    }
    return repairUtf8(std::string_view(bytes));
}

bool isValidUtf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII eight bytes at a time: none of them has its high bit set.
        if (i + 8 <= bytes.size()) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, bytes.data() + i, 8);
            if ((eight & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        std::size_t consumed = 0;
        const std::size_t length = sequenceAt(bytes, i, consumed);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

bool hasControlCharacter(std::string_view text) noexcept {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) noexcept {
    return text.starts_with(prefix);
}

bool endsWith(std::string_view text, std::string_view suffix) noexcept {
    return text.ends_with(suffix);
}

bool contains(std::string_view text, std::string_view part) noexcept {
    return text.find(part) != std::string_view::npos;
}

namespace {

icu::UnicodeString nfc(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        return text;
    }
    icu::UnicodeString out = normalizer->normalize(text, status);
    return U_FAILURE(status) ? text : out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Building a collator costs far more than one comparison, and a sort makes many: one per thread.
icu::Collator* caseInsensitiveCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C locale maps to "en_US_POSIX", whose order is by code point with case as a primary
        // difference; a process started without a language setting gets the root order instead.
        const icu::Locale& preferred = icu::Locale::getDefault();
        const icu::Locale locale =
            std::string_view(preferred.getVariant()) == "POSIX" ? icu::Locale::getRoot() : preferred;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            return std::unique_ptr<icu::Collator>();
        }
        made->setStrength(icu::Collator::SECONDARY); // accents count, case does not
        return made;
    }();
    return collator.get();
}

} // namespace

std::string unicodeLowercased(std::string_view text) {
    icu::UnicodeString u = fromUtf8(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(nfc(u));
}

std::string canonicalComposed(std::string_view text) {
    return toUtf8(nfc(fromUtf8(text)));
}

std::size_t characterCount(std::string_view text) {
    const icu::UnicodeString u = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        return static_cast<std::size_t>(u.countChar32());
    }
    breaks->setText(u);
    std::size_t count = 0;
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
        ++count;
    }
    return count;
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
    const std::string valid = repairUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, valid.data(), static_cast<int64_t>(valid.size()), &status);
    if (U_FAILURE(status)) {
        return valid.substr(0, count);
    }
    std::unique_ptr<UText, decltype(&utext_close)> holder(utext, &utext_close);
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        return valid.substr(0, count);
    }
    breaks->setText(utext, status);
    if (U_FAILURE(status)) {
        return valid.substr(0, count);
    }
    int32_t end = breaks->first();
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) {
            return valid;
        }
        end = next;
    }
    // With UTF-8 UText the boundaries are byte offsets into the text.
    return valid.substr(0, static_cast<std::size_t>(end));
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    const icu::UnicodeString ua = fromUtf8(a);
    const icu::UnicodeString ub = fromUtf8(b);
    if (icu::Collator* collator = caseInsensitiveCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator->compare(ua, ub, status);
        if (U_SUCCESS(status)) {
            return result;
        }
    }
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) {
    if (part.empty()) {
        return false;
    }
    // ASCII alone folds to its lower case and is its own canonical form: a filter over many names takes
    // this way for nearly all of them.
    const auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(text) && ascii(part)) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return std::search(text.begin(), text.end(), part.begin(), part.end(),
                           [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
    }
    icu::UnicodeString haystack = fromUtf8(text);
    icu::UnicodeString needle = fromUtf8(part);
    haystack = nfc(haystack.foldCase(U_FOLD_CASE_DEFAULT));
    needle = nfc(needle.foldCase(U_FOLD_CASE_DEFAULT));
    return !needle.isEmpty() && haystack.indexOf(needle) >= 0;
}

std::optional<std::string> canonicalUUID(const std::string& text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (dash ? c != '-' : !std::isxdigit(c)) {
            return std::nullopt;
        }
        out[i] = static_cast<char>(std::toupper(c));
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            out.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::optional<std::string> firstPiece(std::string_view text, char separator) {
    auto pieces = split(text, separator);
    if (pieces.empty()) {
        return std::nullopt;
    }
    return std::move(pieces.front());
}

std::optional<double> decimalNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += texts[i];
    }
    return text;
}

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return text;
    }
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string curlyQuoted(const std::string& text) {
    return "\u201c" + text + "\u201d";
}

std::string appleScriptEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace vz::Text
