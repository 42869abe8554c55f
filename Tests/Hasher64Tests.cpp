/*
 * Checks Hasher64::hash, which gives a lowercase hex digest of a file, whole or up to a byte
 * limit, and nullopt for a missing file, a folder or a pipe. sha256Hex builds reference digests
 * with OpenSSL's EVP interface from the same bytes. Hasher64::Stream is fed from one descriptor in
 * two steps, to show that going on after a prefix gives the whole-file digest.
 */
#include "Support/TestHome.hpp"
#include "VoradezEdad/Scanning/Hasher64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace vz {
namespace {

// length is set to the digest's real size, which is at most EVP_MAX_MD_SIZE. Each byte becomes two
// hex digits, so pair holds two characters plus the terminator.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Deterministic bytes that vary across the file, so a prefix and the whole file hash differently.
// For example, byte 7 is (917 + 1) & 0xff = 150.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    return bytes;
}

TEST(Hasher64, KnownDigestsAsLowercaseHex) {
    test::TestHome home;
    const std::string abc = home.fileWithText("abc.txt", "abc");
    const std::string empty = home.fileWithText("empty.txt", "");
    struct Case {
        std::string path;
        std::optional<std::int64_t> limit;
        std::string expected;
    };
    // A limit of 1 hashes only the first byte. The limits 0 and -5 and the empty file share one
    // expected digest, so a limit of zero or below hashes no bytes rather than meaning no limit.
    const Case cases[] = {
        {abc, std::nullopt, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {abc, 1, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
        {abc, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {abc, -5, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {empty, std::nullopt, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hasher64::hash(c.path, c.limit), c.expected)
            << c.path << " limit " << c.limit.value_or(-99);
    }
}

TEST(Hasher64, UnreadableOrMissingFileIsAbsent) {
    test::TestHome home;
    const std::string folder = home.folder("folder");
    const std::string fifo = home.path("pipe");
    // The pipe must exist; without it the last check would only repeat the missing-file case.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(Hasher64::hash(home.path("missing.bin")), std::nullopt);
    EXPECT_EQ(Hasher64::hash(folder), std::nullopt);
    EXPECT_EQ(Hasher64::hash(fifo, 65'536), std::nullopt); // and it does not wait for a writer
}

TEST(Hasher64, FileShorterThanTheLimitGivesTheWholeFileDigest) {
    test::TestHome home;
    const std::string path = home.fileWithText("ten.bin", "0123456789");
    // A limit past the end of the file gives the same digest as no limit at all.
    EXPECT_EQ(Hasher64::hash(path, 65'536), Hasher64::hash(path));
    EXPECT_EQ(Hasher64::hash(path), sha256Hex("0123456789"));
}

TEST(Hasher64, LargeFilesAreReadWholeOrUpToTheLimit) {
    test::TestHome home;
    // The file's size and the 2 MiB + 3 limit are odd values, so neither the file's end nor the
    // cut falls on a round boundary.
    const std::string bytes = patterned(3 * 1024 * 1024 + 17);
    const std::string path = home.fileWithText("big.bin", bytes);
    EXPECT_EQ(Hasher64::hash(path), sha256Hex(bytes));
    EXPECT_EQ(Hasher64::hash(path, 65'536), sha256Hex(bytes.substr(0, 65'536)));
    EXPECT_EQ(Hasher64::hash(path, 2 * 1024 * 1024 + 3), sha256Hex(bytes.substr(0, 2 * 1024 * 1024 + 3)));
}

TEST(Hasher64, StreamResumedAfterThePrefixGivesTheWholeDigest) {
    test::TestHome home;
    const std::string bytes = patterned(200'000);
    const std::string path = home.fileWithText("resume.bin", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Hasher64::Stream stream;
    // feed returns the bytes it consumed: 65,536 under the limit, then the remaining 200,000 -
    // 65,536 = 134,464. Reading hexDigest in between does not stop the stream from continuing.
    EXPECT_EQ(stream.feed(fd, 65'536), 65'536);
    EXPECT_EQ(stream.hexDigest(), sha256Hex(bytes.substr(0, 65'536)));
    EXPECT_EQ(stream.feed(fd, std::nullopt), 200'000 - 65'536);
    ::close(fd);
    EXPECT_EQ(stream.hexDigest(), sha256Hex(bytes));
}

} // namespace
} // namespace vz
