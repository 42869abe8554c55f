/*
 * Writes a step as fixed-width fields and length-prefixed texts in the host's byte order, and
 * frames it as a 32-bit length word, the record, and an XXH3 64-bit checksum over both.
 * `frameInto` builds the frame, with `encodeTo` writing the record between them. `readRecord` goes
 * the other way: it reads the length word through `recordLength`, checks the frame against the
 * file's size, verifies the checksum, and only then lets `decode` parse and validate the fields.
 * `encodeTo` and `decode` must list the fields in the same order.
 */
#include "VoradezEdad/Platform/StepForm.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <cstring>
#include <string_view>

namespace vz::StepJournal {

namespace {

// 2: the record is followed by a checksum.
constexpr std::uint8_t stepFormVersion = 2;
constexpr std::size_t lengthBytes = sizeof(std::uint32_t);
constexpr std::size_t checksumBytes = sizeof(std::uint64_t);

// Copies the value's bytes as they lie in memory, so a record reads back only on a host with the
// same byte order and field widths.
template <typename Int>
void put(std::string& out, Int value) {
    char bytes[sizeof(Int)];
    std::memcpy(bytes, &value, sizeof(Int));
    out.append(bytes, sizeof(Int));
}

// A text is its 32-bit length then its bytes with no terminator, so a path or name may hold any
// byte.
void putText(std::string& out, const std::string& text) {
    put(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void putID(std::string& out, const FileID& id) {
    put(out, id.device);
    put(out, id.inode);
}

// `ok` only ever turns false. `decode` takes every field regardless and checks `ok` once at the
// end, where any short read rejects the record.
struct StepReader {
    std::string_view rest;
    bool ok = true;

    template <typename Int>
    Int take() {
        Int value{};
        if (rest.size() < sizeof(Int)) {
            ok = false;
            return value;
        }
        std::memcpy(&value, rest.data(), sizeof(Int));
        rest.remove_prefix(sizeof(Int));
        return value;
    }
    std::string text() {
        const auto size = take<std::uint32_t>();
        // The length is checked against what is left before copying, so a corrupt length cannot
        // read past the record: a length of 10 with 4 bytes left fails.
        if (!ok || size > rest.size()) {
            ok = false;
            return {};
        }
        std::string out(rest.substr(0, size));
        rest.remove_prefix(size);
        return out;
    }
    FileID id() {
        FileID out;
        out.device = take<std::uint64_t>();
        out.inode = take<std::uint64_t>();
        return out;
    }
};

// The field order here is the record's form, and `decode` must read the fields back in exactly
// this order.
void encodeTo(std::string& out, const Step& step) {
    put(out, stepFormVersion);
    put(out, static_cast<std::uint8_t>(step.kind));
    put(out, static_cast<std::uint8_t>(step.purpose));
    putText(out, step.fromFolder);
    putID(out, step.fromID);
    put(out, step.fromBirth);
    putText(out, step.name);
    putText(out, step.toFolder);
    putID(out, step.toID);
    put(out, step.toBirth);
    putText(out, step.toName);
    putID(out, step.judgedID);
    put(out, step.type);
    put(out, static_cast<std::uint8_t>(step.byContent ? 1 : 0));
    put(out, step.length);
    put(out, step.modifiedSeconds);
    put(out, step.modifiedNanoseconds);
}

std::uint64_t checksumOf(std::string_view bytes) noexcept {
    return XXH3_64bits(bytes.data(), bytes.size());
}

bool isName(const std::string& name) noexcept {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

std::string encode(const Step& step) {
    std::string out;
    encodeTo(out, step);
    return out;
}

std::optional<Step> decode(std::string_view bytes) {
    StepReader in{bytes};
    Step step;
    const auto version = in.take<std::uint8_t>();
    const auto kind = in.take<std::uint8_t>();
    const auto purpose = in.take<std::uint8_t>();
    step.fromFolder = in.text();
    step.fromID = in.id();
    step.fromBirth = in.take<std::uint64_t>();
    step.name = in.text();
    step.toFolder = in.text();
    step.toID = in.id();
    step.toBirth = in.take<std::uint64_t>();
    step.toName = in.text();
    step.judgedID = in.id();
    step.type = in.take<std::uint32_t>();
    const auto byContent = in.take<std::uint8_t>();
    step.length = in.take<std::int64_t>();
    step.modifiedSeconds = in.take<std::int64_t>();
    step.modifiedNanoseconds = in.take<std::int64_t>();
    // Rejects trailing bytes too, so a record shorter than the buffer it came in is not one of
    // ours.
    if (!in.ok || !in.rest.empty() || version != stepFormVersion || (kind != 1 && kind != 2) || purpose > 3 ||
        byContent > 1 || step.fromFolder.empty() || step.fromFolder.front() != '/' || step.toFolder.empty() ||
        step.toFolder.front() != '/' || !isName(step.name) || !isName(step.toName)) {
        return std::nullopt;
    }
    // A take-aside renames within one folder, to a private name and never from one.
    if (kind == static_cast<std::uint8_t>(Kind::aside) &&
        (!isAsideName(step.toName) || isAsideName(step.name) || step.fromFolder != step.toFolder ||
         !(step.fromID == step.toID) || step.fromBirth != step.toBirth)) {
        return std::nullopt;
    }
    step.kind = static_cast<Kind>(kind);
    step.purpose = static_cast<Purpose>(purpose);
    step.byContent = byContent == 1;
    return step;
}

void frameInto(std::string& out, const Step& step) {
    // Clears `out` and holds four zero bytes for the length, filled once the record's size is
    // known. For example, a 120-byte record gets a length of 120 and a frame of 4 + 120 + 8 = 132
    // bytes.
    out.assign(lengthBytes, '\0');
    encodeTo(out, step);
    const auto length = static_cast<std::uint32_t>(out.size() - lengthBytes);
    std::memcpy(out.data(), &length, sizeof length);
    // The checksum covers the length word as well, so a torn length fails it too.
    put(out, checksumOf(out));
}

std::string frame(const Step& step) {
    std::string out;
    frameInto(out, step);
    return out;
}

// Reads at offset 0 whatever the file position is. A read of 0 bytes means an empty file, which
// counts the same as a cleared length; a short or failed read gives nothing.
std::optional<std::uint32_t> recordLength(int fd) {
    std::uint32_t length = 0;
    const ssize_t got = ::pread(fd, &length, sizeof length, 0);
    if (got == 0) {
        return 0;
    }
    if (got != sizeof length) {
        return std::nullopt;
    }
    return length;
}

std::optional<Step> readRecord(int fd, bool& damaged) {
    damaged = false;
    const auto length = recordLength(fd);
    // An absent length does not equal 0u. Only a real zero, from an empty or cleared file, returns
    // with `damaged` false.
    if (length == 0u) {
        return std::nullopt;
    }
    // Set before the checks so that each early return below counts as damage.
    damaged = true;
    struct stat info {};
    // The sum is done in 64 bits, so a length near 2^32 cannot wrap. `value_or(0)` only keeps the
    // sum defined, because the absent case is rejected next.
    const std::uint64_t whole = lengthBytes + std::uint64_t{length.value_or(0)} + checksumBytes;
    // A file shorter than the frame is a torn write. Bytes past the frame, left over from a longer
    // earlier record, are ignored.
    if (!length || *length > maxRecordBytes || ::fstat(fd, &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) < whole) {
        return std::nullopt;
    }
    std::string bytes(whole, '\0');
    if (::pread(fd, bytes.data(), whole, 0) != static_cast<ssize_t>(whole)) {
        return std::nullopt;
    }
    std::uint64_t written = 0;
    std::memcpy(&written, bytes.data() + whole - checksumBytes, checksumBytes);
    const std::string_view framed(bytes.data(), whole - checksumBytes);
    if (written != checksumOf(framed)) {
        return std::nullopt;
    }
    // `damaged` ends false only when the checksummed bytes also parse as a valid step.
    auto step = decode(framed.substr(lengthBytes));
    damaged = !step;
    return step;
}

} // namespace vz::StepJournal
