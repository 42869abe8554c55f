/*
 * Tests that PropertyList reads launch definitions in XML and binary form, accepts nesting up to
 * maxDepth and no deeper, reads every reference and offset width from one to eight bytes, and
 * refuses hostile, changed or irregular input. Fixtures come from the test support helpers, either
 * written into a TestHome and read by path, or built as bytes and passed to `parse` and
 * `acceptable`. Risky inputs run under `runIsolated`, so a crash or an overrun budget fails the
 * test instead of stopping the whole run.
 */
#include "VoradezEdad/Platform/PropertyList.hpp"

#include "Support/HostileFiles.hpp"
#include "Support/Isolated.hpp"
#include "Support/Plists.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vz {
namespace {

using test::PlistFormat;
using Type = PropertyList::Value::Type;

// Binary mode keeps every byte as written, so the byte-changing test below works on the file
// exactly as libplist wrote it.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A launch definition as launchd reads it, in the given format; gives its path.
std::string launchDefinition(test::TestHome& home, PlistFormat format) {
    // Each format gets its own file name, so both files can sit in one TestHome.
    const std::string path = home.path(format == PlistFormat::xml ? "xml.plist" : "binary.plist");
    // Five keys of five kinds (text, array, boolean, unsigned integer, date), so one file checks
    // each conversion the reader makes; the test expects exactly these five keys.
    plist_t root = test::plistDict({
        {"Label", test::plistText("com.example.agent")},
        {"ProgramArguments", test::plistList({test::plistText("/bin/sh"), test::plistText("-c")})},
        {"RunAtLoad", test::plistFlag(true)},
        {"StartInterval", plist_new_uint(900)},
        {"LastRun", plist_new_date(700'000'000, 0)},
    });
    test::writePlist(path, root, format);
    return path;
}

TEST(PropertyList, ReadsBinaryAndXmlLists) {
    test::TestHome home;
    for (const PlistFormat format : {PlistFormat::xml, PlistFormat::binary}) {
        const auto root = PropertyList::read(launchDefinition(home, format));
        ASSERT_TRUE(root);
        ASSERT_TRUE(root->isDictionary());
        EXPECT_EQ(root->keys.size(), 5u);
        EXPECT_EQ(root->string("Label"), "com.example.agent");
        EXPECT_EQ(root->boolean("RunAtLoad"), true);
        // A typed getter does not convert: asking for a boolean as a string gives nullopt.
        EXPECT_EQ(root->string("RunAtLoad"), std::nullopt);
        const auto* arguments = root->find("ProgramArguments");
        ASSERT_NE(arguments, nullptr);
        ASSERT_EQ(arguments->type, Type::array);
        ASSERT_EQ(arguments->items.size(), 2u);
        EXPECT_EQ(arguments->items[1].text, "-c");
        ASSERT_NE(root->find("StartInterval"), nullptr);
        EXPECT_EQ(root->find("StartInterval")->integer, 900u);
        // 2001-01-01 plus 700,000,000 seconds.
        EXPECT_EQ(root->dateValue("LastRun"), Date{std::chrono::seconds{978'307'200 + 700'000'000}});
    }
    // Empty input and text that is not a property list both give no root.
    EXPECT_FALSE(PropertyList::parse(""));
    EXPECT_FALSE(PropertyList::parse("not a property list"));
}

TEST(PropertyList, NestingUpToTheLimitIsRead) {
    // Each builder nests arrays exactly `maxDepth` deep, so the outermost value is an array.
    for (const auto& bytes :
         {test::deepBinaryPlist(PropertyList::maxDepth), test::deepXmlPlist(PropertyList::maxDepth)}) {
        EXPECT_TRUE(PropertyList::acceptable(bytes));
        const auto root = PropertyList::parse(bytes);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->type, Type::array);
    }
    // One level past the limit is refused in both formats.
    EXPECT_FALSE(PropertyList::acceptable(test::deepBinaryPlist(PropertyList::maxDepth + 1)));
    EXPECT_FALSE(PropertyList::acceptable(test::deepXmlPlist(PropertyList::maxDepth + 1)));
    // One object shared by many references is fine while the references stay within the limit.
    std::vector<std::string> objects{test::bplistText("shared")};
    // A thousand references, all to object 0: the one shared text is read as 1000 items without
    // counting as nesting.
    objects.push_back(test::bplistArray(std::vector<std::uint32_t>(1000, 0)));
    const auto shared = PropertyList::parse(test::binaryPlist(objects));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->items.size(), 1000u);
}

// "Label" = "com.example.agent", "Items" = ["a", "b"], with every reference and offset as wide as asked;
// `itemsRef` names the array (5), or a missing object.
std::string listOfWidths(unsigned refSize, unsigned offsetSize, std::uint32_t itemsRef = 5) {
    // Objects 0 to 6 are "Label", its value, "Items", "a", "b", the array {3,4} and the root dict,
    // whose keys are {0,2} and values {1,itemsRef}; itemsRef 7 points one past the last object.
    return test::binaryPlist({test::bplistText("Label"), test::bplistText("com.example.agent"),
                              test::bplistText("Items"), test::bplistText("a"), test::bplistText("b"),
                              test::bplistArray({3, 4}, refSize),
                              test::bplistDict({0, 2}, {1, itemsRef}, refSize)},
                             refSize, offsetSize);
}

TEST(PropertyList, EveryReferenceAndOffsetWidthFromOneToEightBytesIsRead) {
    for (unsigned width = 1; width <= 8; ++width) {
        for (const bool ofReferences : {true, false}) {
            // Each pass varies only one width and keeps the other at the value it passes to the
            // helper.
            const unsigned refSize = ofReferences ? width : 1;
            const unsigned offsetSize = ofReferences ? 0 : width;
            const std::string what =
                (ofReferences ? "references of " : "offsets of ") + std::to_string(width) + " bytes";
            const std::string bytes = listOfWidths(refSize, offsetSize);
            const auto root = PropertyList::parse(bytes);
            ASSERT_TRUE(root) << what;
            EXPECT_EQ(root->string("Label"), "com.example.agent") << what;
            const auto* items = root->find("Items");
            ASSERT_NE(items, nullptr) << what;
            ASSERT_EQ(items->items.size(), 2u) << what;
            EXPECT_EQ(items->items[1].text, "b") << what;

            // The same bounds hold at every width: a reference past the last object, and an offset
            // table shorter than the object count the trailer claims, are refused.
            EXPECT_FALSE(PropertyList::acceptable(listOfWidths(refSize, offsetSize, 7))) << what;
            std::string shortTable = bytes;
            // The trailer is the last 32 bytes, and its object count is a big-endian 8-byte field
            // ending at byte 15. Raising its low byte from 7 to 8 claims one object more than the
            // offset table holds.
            shortTable[shortTable.size() - 32 + 15] += 1; // the object count's low byte
            EXPECT_FALSE(PropertyList::acceptable(shortTable)) << what;
        }
    }
    // Widths outside 1 to 8 bytes are no binary property list.
    for (const unsigned width : {0u, 9u}) {
        std::string bytes = listOfWidths(1, 1);
        // Trailer byte 7 holds the object reference width.
        bytes[bytes.size() - 32 + 7] = static_cast<char>(width);
        EXPECT_FALSE(PropertyList::acceptable(bytes)) << "references of " << width << " bytes";
        bytes = listOfWidths(1, 1);
        // Trailer byte 6 holds the offset width.
        bytes[bytes.size() - 32 + 6] = static_cast<char>(width);
        EXPECT_FALSE(PropertyList::acceptable(bytes)) << "offsets of " << width << " bytes";
    }
}

TEST(PropertyList, HostileListsAreRefusedWithinBudget) {
    for (const auto& hostile : test::hostilePlists()) {
        const auto outcome = test::runIsolated(
            [&] { return !PropertyList::acceptable(hostile.bytes) && !PropertyList::parse(hostile.bytes); });
        EXPECT_TRUE(outcome.passed())
            << hostile.name << " (" << hostile.bytes.size() << " bytes): " << outcome;
    }
    // The XML list of a million nested arrays is refused for its size alone.
    EXPECT_FALSE(PropertyList::acceptable(test::deepXmlPlist(1'000'000)));
}

TEST(PropertyList, EveryChangedByteOfARealBinaryListIsSurvived) {
    test::TestHome home;
    const std::string original = bytesOf(launchDefinition(home, PlistFormat::binary));
    // Guards that the loop below changes a file of real size, not an empty or failed write.
    ASSERT_GT(original.size(), 100u);
    const auto outcome = test::runIsolated([&] {
        std::size_t parsed = 0;
        for (std::size_t at = 0; at < original.size(); ++at) {
            const auto byte = static_cast<unsigned char>(original[at]);
            // Each byte is replaced in turn by seven values (two fixed fills, a low-bit flip, a
            // high-bit flip and three fixed bytes), giving 7 × size parses in one isolated run.
            for (const unsigned value : {0x00u, 0xFFu, byte ^ 0x01u, byte ^ 0x80u, 0x0Fu, 0x5Fu, 0xDFu}) {
                std::string changed = original;
                changed[at] = static_cast<char>(value);
                parsed += PropertyList::parse(changed) ? 1 : 0;
            }
        }
        // Requiring at least one success shows that the parser does not reject everything; the
        // isolation catches any crash.
        return parsed > 0; // most changes of a value byte still read
    });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

TEST(PropertyList, FilesThatAreNoSmallRegularFilesAreUnreadable) {
    test::TestHome home;
    test::makePipe(home.path("pipe.plist"));
    test::makeZeroLink(home.path("zero.plist"));
    // 4LL << 30 is a 4 GiB sparse file, which `read` must refuse without reading it in.
    test::makeSparse(home.path("sparse.plist"), 4LL << 30);
    // "missing.plist" is never made, so a path that does not exist is covered as well.
    for (const char* name : {"pipe.plist", "zero.plist", "sparse.plist", "missing.plist"}) {
        const std::string path = home.path(name);
        const auto outcome = test::runIsolated([&] { return !PropertyList::read(path); });
        EXPECT_TRUE(outcome.passed()) << name << ": " << outcome;
    }
}

} // namespace
} // namespace vz
