#include "app/utility_operations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel {
namespace {

struct NumberCase {
    const char* text;
    std::optional<std::uint64_t> value;
};

TEST(UnsignedDecimal, AcceptsDigitsWithOnePlusAndNothingElse) {
    const NumberCase cases[] = {
        {"123", 123},
        {"+123", 123},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"+18446744073709551615", UINT64_MAX},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"18446744073709551616", std::nullopt},  // 2^64
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(UnsignedDecimal, ProcessIdIsTheLowThirtyTwoBits) {
    EXPECT_EQ(process_id_from(*parse_unsigned_decimal("4294967301")), 5u);  // 2^32 + 5
    EXPECT_EQ(process_id_from(*parse_unsigned_decimal("4294967295")), 4294967295u);
    EXPECT_EQ(process_id_from(*parse_unsigned_decimal("4294967296")), 0u);
    EXPECT_EQ(process_id_from(*parse_unsigned_decimal("+1234")), 1234u);
}

TEST(UtilityFlag, OnlyAnExactFlagInElementOneIsAUtilityOperation) {
    const std::vector<std::vector<std::string>> not_utility = {
        {},
        {"vantrel"},
        {"vantrel", "--background", "--vantrel-seal"},
        {"vantrel", "vantrel://open", "--vantrel-awake", "1"},
        {"vantrel", "--VANTREL-SEAL"},
        {"vantrel", "--vantrel-seal=1"},
        {"vantrel", "--vantrel-sea"},
        {"vantrel", "--vantrel-seal "},
    };
    for (const auto& arguments : not_utility) {
        std::string shown;
        for (const auto& argument : arguments) shown += " '" + argument + "'";
        EXPECT_EQ(run_utility_operation(arguments), std::nullopt) << shown;
    }
}

}  // namespace
}  // namespace vantrel
