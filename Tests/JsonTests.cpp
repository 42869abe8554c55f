#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"

#include "Support/Isolated.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vz {
namespace {

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(Json, ParseBoundedRefusesOnlyWhatNestsTooDeep) {
    EXPECT_TRUE(Json::parseBounded(nested(64)).is_array());
    EXPECT_TRUE(Json::parseBounded(nested(65)).is_discarded());
    EXPECT_TRUE(Json::parseBounded(nested(3), 3).is_array());
    EXPECT_TRUE(Json::parseBounded(nested(4), 3).is_discarded());
    // Brackets inside texts are text, also after an escaped quote.
    const std::string text = R"({"a": "[[[[\"{{{{", "b": [1, {"c": 2}]})";
    const auto value = Json::parseBounded(text, 3);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.at("a"), "[[[[\"{{{{");
    EXPECT_TRUE(Json::parseBounded("not json").is_discarded());
}

TEST(Json, StoreOfNothingButBracketsReadsAsAbsentWithinBudget) {
    test::TestHome home;
    const std::string path = home.fileWithText("store.json", std::string(4 << 20, '['));
    const auto outcome = test::runIsolated([&] { return !JSONStore::loadJson(path); });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

} // namespace
} // namespace vz
