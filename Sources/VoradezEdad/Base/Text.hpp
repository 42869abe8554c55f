#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::Text {

// Valid UTF-8, every invalid sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view bytes);
// The same, taking `bytes` over as they are when they are valid already (a tool's long answer is not held
// twice).
std::string repairUtf8(std::string&& bytes);
// Whether `bytes` are valid UTF-8 as they stand (a file name on Linux need not be).
bool isValidUtf8(std::string_view bytes) noexcept;
// Whether `text` holds an ASCII control character (a newline, a tab, DEL...).
bool hasControlCharacter(std::string_view text) noexcept;
std::string trim(std::string_view text);
std::string lowercased(std::string_view text); // ASCII only
constexpr bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
} // ASCII only, whatever the locale
bool startsWith(std::string_view text, std::string_view prefix) noexcept;
bool endsWith(std::string_view text, std::string_view suffix) noexcept;
bool contains(std::string_view text, std::string_view part) noexcept;
// A UUID's canonical text (8-4-4-4-12 hexadecimal digits, upper case) from one written in either case;
// nothing when `text` is not a UUID.
std::optional<std::string> canonicalUUID(const std::string& text);
// The pieces of `text` between `separator`s, empty pieces left out.
std::vector<std::string> split(std::string_view text, char separator);
// The first of those pieces; nothing when there is none.
std::optional<std::string> firstPiece(std::string_view text, char separator);
// The whole text as a decimal number with an optional sign, read without the process locale (a decimal
// comma set elsewhere never changes it); nothing when anything else is around it.
std::optional<double> decimalNumber(std::string_view text);

// The hash of a text however it is held, so that a map keyed by strings is searched with a view of one
// (with std::equal_to<>) and builds no string to ask.
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// Unicode (ICU). Texts are UTF-8; invalid sequences count as U+FFFD.
// Full lower-casing in canonical composed form (NFC), so canonically equivalent texts compare equal
// byte for byte afterwards.
std::string unicodeLowercased(std::string_view text);
// Canonical composed form (NFC): comparing the bytes of two such texts orders them by Unicode scalar
// values, canonically equivalent texts being equal.
std::string canonicalComposed(std::string_view text);
// User-perceived characters (grapheme clusters).
std::size_t characterCount(std::string_view text);
// The first `count` user-perceived characters of the text (invalid UTF-8 repaired first), never cutting a
// sequence or a cluster apart.
std::string leadingCharacters(std::string_view text, std::size_t count);
// The user's locale's order ignoring case: negative, zero or positive.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// Whether `part` occurs in `text` ignoring case, canonical equivalents being equal. An empty part
// never occurs.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);

// A file name or path as text to show a person, which can neither break a line nor pass for another name:
// each line break (LF, CR, U+2028, U+2029) becomes "⏎" (U+23CE); every other control character (C0, DEL,
// C1), every direction embedding, override, isolate and mark inside the name (U+202A-U+202E,
// U+2066-U+2069, U+200E, U+200F, U+061C) and every character that draws nothing (zero-width space, word
// joiner, byte order mark...) becomes U+FFFD, so "photo\u202Egpj.exe" shows its real ".exe" end and
// "zero\u200Bwidth.txt" does not read "zerowidth.txt". A zero-width joiner or non-joiner between two
// characters beyond ASCII stays (emoji sequences and several scripts need it); invalid UTF-8 is repaired.
// The result is one first-strong isolate (U+2068 … U+2069), so nothing in it reorders the text around
// it; a name that starts in a right-to-left script gets a left-to-right mark (U+200E) at the isolate's
// start, so its extension stays at its end. A name of printable ASCII alone is returned as it is: those
// characters are left-to-right or neutral and cannot be reordered in left-to-right text, and plain names
// stay plain to copy from a terminal or a log.
std::string nameForDisplay(std::string_view name);
// A whole line to print, in which names may already stand as nameForDisplay shows them and other text
// (a message that quotes a path) may hold anything: each character outside those names is shown as
// nameForDisplay shows it, so the line can neither break, nor hold an escape sequence or a tab, nor
// reorder itself; a name's own isolate (a first-strong isolate, perhaps a left-to-right mark, its text
// and the pop, with no other direction control inside) is kept as it is. A line of printable ASCII
// alone is returned as it is.
std::string lineForDisplay(std::string_view line);

// `text` with every `from` replaced by `to`, left to right; an empty `from` changes nothing.
std::string replacingAll(std::string text, std::string_view from, std::string_view to);
// The texts one after another, `separator` between each two.
std::string joined(const std::vector<std::string>& texts, std::string_view separator);
// A count and its noun, singular for exactly one: counted(1, "item", "items") is "1 item", 0 and 2 take
// "items". The noun may carry its verb ("app runs", "apps run"). Where a count is known, a text never says
// "1 items" nor "item(s)".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

// `text` between curly double quotes (“…”), as a sentence names a file or a session.
std::string curlyQuoted(const std::string& text);
// `text` made safe inside an AppleScript string literal: backslashes doubled, then double quotes escaped.
std::string appleScriptEscaped(const std::string& text);
// `text` as one shell word in single quotes ('\'' for each quote inside).
std::string shellQuoted(const std::string& text);

} // namespace vz::Text
