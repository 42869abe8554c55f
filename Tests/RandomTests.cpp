/*
 * Checks the random helpers by their output: hex tokens have the asked length and only lowercase
 * hex digits, and UUIDs are version-4 and upper case. Ids must not repeat when drawing goes on
 * across many draws, inside a forked child or on another thread. The last test works from the idea
 * that bytes are fetched ahead of use, so each case draws 20 ids first, which is when that
 * fetching happens.
 */
#include "VoradezEdad/Platform/Random.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace vz;

TEST(Random, HexTokensHaveTheLengthAndAlphabetAsked) {
    // Odd lengths such as 1 and 7 show that a token need not be a whole number of byte pairs, and
    // 0 gives an empty string.
    for (std::size_t length : {0u, 1u, 6u, 7u, 64u}) {
        const std::string token = Random::hexToken(length);
        EXPECT_EQ(token.size(), length);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
    // Every symbol turns up in a long draw.
    const std::string many = Random::hexToken(4096);
    // With 4096 draws over 16 symbols, the chance that one symbol never appears is about
    // 16·(15/16)^4096, which is effectively nil.
    EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 16u);
    EXPECT_NE(Random::hexToken(32), Random::hexToken(32));
}

TEST(Random, UuidsAreVersionFourInUpperCase) {
    // The pattern fixes the version digit at 4 and the variant digit at 8, 9, A or B, and it
    // rejects lowercase letters.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = Random::uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
    // 33 is not a multiple of a UUID's 16 bytes, so this checks that any byte count can be asked
    // for.
    EXPECT_EQ(Random::bytes(33).size(), 33u);
}

// Ids are drawn from bytes fetched ahead: no id comes twice across a refill, a fork or threads.
TEST(Random, UuidsDrawnAheadNeverRepeat) {
    // The ids the other side of a fork draws, after this process has drawn some.
    const auto fromChild = [](int count) {
        std::vector<std::string> ids;
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            ADD_FAILURE() << "no pipe";
            return ids;
        }
        // The child starts with a copy of the parent's memory, including any bytes the parent
        // fetched ahead; its ids must still differ from the parent's.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            for (int i = 0; i < count; ++i) {
                const std::string id = Random::uuid();
                // Ids are written with no separator, so the parent splits the stream into fixed
                // 36-character chunks.
                if (::write(pipeEnds[1], id.data(), id.size()) != static_cast<ssize_t>(id.size())) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
        char id[36];
        // Reading stops at the first read that does not return a whole id, including end of file
        // once the child has exited.
        while (::read(pipeEnds[0], id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
            ids.emplace_back(id, sizeof id);
        }
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(count));
        return ids;
    };
    struct Case {
        const char* label;
        std::function<std::vector<std::string>()> drawElsewhere;
    };
    const Case cases[] = {
        {"this thread, past several refills",
         [] {
             std::vector<std::string> ids;
             for (int i = 0; i < 1000; ++i) {
                 ids.push_back(Random::uuid());
             }
             return ids;
         }},
        {"a forked child",
         [&] {
             return fromChild(20);
         }},
        {"another thread",
         [] {
             std::vector<std::string> ids;
             // The vector is captured by reference and filled before join returns, so it is
             // complete when it is returned.
             std::thread([&] {
                 for (int i = 0; i < 20; ++i) {
                     ids.push_back(Random::uuid());
                 }
             }).join();
             return ids;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::set<std::string> seen;
        for (int i = 0; i < 20; ++i) {
            seen.insert(Random::uuid()); // bytes fetched ahead here before the others draw
        }
        const auto elsewhere = c.drawElsewhere();
        // An empty list, for example after a failed pipe or fork, would make the count below pass
        // trivially, so the case stops here.
        ASSERT_FALSE(elsewhere.empty());
        for (int i = 0; i < 20; ++i) {
            seen.insert(Random::uuid());
        }
        seen.insert(elsewhere.begin(), elsewhere.end());
        // Any repeat among the ids drawn here before, here after, and elsewhere shrinks the set;
        // for the forked child that is 40 + 20 = 60 distinct ids.
        EXPECT_EQ(seen.size(), 40 + elsewhere.size());
    }
}
