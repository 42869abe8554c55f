#include "VoradezEdad/Platform/Random.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace vz;

TEST(Random, HexTokensHaveTheLengthAndAlphabetAsked) {
    for (std::size_t length : {0u, 1u, 6u, 7u, 64u}) {
        const std::string token = Random::hexToken(length);
        EXPECT_EQ(token.size(), length);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
    // Every symbol turns up in a long draw.
    const std::string many = Random::hexToken(4096);
    EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 16u);
    EXPECT_NE(Random::hexToken(32), Random::hexToken(32));
}

TEST(Random, UuidsAreVersionFourInUpperCase) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = Random::uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(Random::bytes(33).size(), 33u);
}
