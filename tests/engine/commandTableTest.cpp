#include <gtest/gtest.h>

#include <set>
#include <string>

#include "imService/commandTable.h"
#include "imService/qalImCmd.h"

namespace {

struct LabelRow {
    std::uint32_t code;
    const char* label;  // null: no label
};

TEST(CommandTable, LabelsAreTheFixedTextsOfTheirCodes) {
    // The samples include both ends of the table: 0 and 0x66 (102), the first code past the last
    // command, have no label.
    const LabelRow rows[] = {
        {0x00, nullptr},
        {0x01, "qal_im_init"},
        {0x02, "qal_im_uninit"},
        {0x0E, "qal_im_update_usergroup"},
        {0x19, "qal_im_queryHistoryMessage"},
        {0x2B, "qal_im_moddiscussiongroup"},
        {0x32, "qal_im_leave_discussion_group"},
        {0x3B, "qal_im_getconferencelist"},
        {0x3C, "qal_im_getrecentconversation"},
        {0x3E, "qal_im_p2p"},
        {0x5A, "qal_im_p2p"},
        {0x61, "qal_im_delfriend"},
        {0x62, "qal_im_logout_force"},
        {0x65, "qal_im_set_discussion_group_member_nick_name"},
        {0x66, nullptr},
        {0xFFFF, nullptr},
    };
    for (const LabelRow& row : rows) {
        SCOPED_TRACE(row.code);
        if (row.label == nullptr) {
            EXPECT_EQ(commandLabel(row.code), nullptr);
        } else {
            EXPECT_STREQ(commandLabel(row.code), row.label);
        }
    }
    // Every code 1..101 has a label of the form qal_im_...
    std::set<std::string> labels;
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        // Stops the test on null, since the next line builds a std::string from the pointer.
        ASSERT_NE(commandLabel(code), nullptr) << code;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(std::string(commandLabel(code)).rfind("qal_im_", 0), 0u) << code;
        labels.insert(commandLabel(code));
    }
    // Only the five peer-to-peer codes share a label.
    EXPECT_EQ(labels.size(), 101u - 4u);
}

TEST(CommandTable, FamiliesRegisterDistinctCodesInsideTheTable) {
    const CommandRows families[] = {
        kLifecycleRows, kConnectionRows, kPresenceRows,   kSettingsRows,        kProfileRows,
        kContactRows,   kDirectoryRows,  kFixedGroupRows, kDiscussionGroupRows, kInstantMessageRows,
        kHistoryRows,   kGroupFileRows,  kEncodingRows,   kConversationRows,    kP2pRows,
    };
    // Kept across all families, so a code registered by two different families is caught as well
    // as a repeat within one.
    std::set<std::uint32_t> codes;
    for (const CommandRows& rows : families) {
        for (const CommandRow& row : rows) {
            SCOPED_TRACE(row.code);
            EXPECT_GE(row.code, 1u);
            EXPECT_LT(row.code, kCommandTableSize);
            EXPECT_NE(row.code, 0x62u);
            EXPECT_NE(row.handler, nullptr);
            EXPECT_TRUE(codes.insert(row.code).second) << "registered twice";
            EXPECT_EQ(commandHandler(row.code), row.handler);
        }
    }
}

TEST(CommandTable, CodesWithoutARowHaveNoHandler) {
    EXPECT_EQ(commandHandler(0), nullptr);
    EXPECT_EQ(commandHandler(0x62), nullptr);
    EXPECT_EQ(commandHandler(kCommandTableSize), nullptr);
    EXPECT_EQ(commandHandler(0xFFFF), nullptr);
    // 0x5A lies apart from the run 0x3E to 0x41 but shares its handler.
    for (std::uint32_t code : {0x3Eu, 0x3Fu, 0x40u, 0x41u, 0x5Au}) {
        EXPECT_EQ(commandHandler(code), &qalImCmd::p2p) << code;
    }
    EXPECT_EQ(commandHandler(0x01), &qalImCmd::init);
    EXPECT_EQ(commandHandler(0x02), &qalImCmd::uninit);
}

TEST(CommandTable, EveryCodeFrom1To101ButTheForcedLogoutHasAHandler) {
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        SCOPED_TRACE(code);
        if (code == 0x62) continue;
        EXPECT_NE(commandHandler(code), nullptr) << commandLabel(code);
    }
}

}  // namespace
