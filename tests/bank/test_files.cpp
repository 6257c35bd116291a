// The record rule of the bank files: what the kit file accepts and what the builder writes.
#include <gtest/gtest.h>

#include "bank/files.h"

namespace {

TEST(BankRecords, KitKeysMayNameTheDefaultTheBuilderMayNot) {
    using bank::DefaultRecord;
    const struct {
        const char* record;
        bool allowed, refused;
    } cases[] = {
        {"PIANO", true, true},      {"GM000", true, true},   {"KIT_0-1", true, true},
        {"ABCDEFGH", true, true},   {"ABCDEFGHI", false, false},
        {"", false, false},         {"00", true, false},     {"000", true, true},
        {"A.XI", false, false},     {"..", false, false},    {"A/B", false, false},
        {"A\\B", false, false},     {"A B", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bank::plainrecord(c.record, DefaultRecord::Allowed), c.allowed) << '"' << c.record << '"';
        EXPECT_EQ(bank::plainrecord(c.record, DefaultRecord::Refused), c.refused) << '"' << c.record << '"';
    }
}

}  // namespace
