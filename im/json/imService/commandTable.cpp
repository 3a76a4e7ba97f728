/*
 * Merges the row lists of the command families into one array indexed by command code, so that a
 * lookup is a range check and an index. The array is built on the first lookup and stays constant
 * after that. The label and handler lookups both go through commandRow, which answers null for a
 * code outside 1 to 101.
 */
#include "imService/commandTable.h"

#include <array>
#include <cassert>

namespace {

using Table = std::array<CommandRow, kCommandTableSize>;  // index = code

Table assemble() {
    Table table{};
    const CommandRows families[] = {
        kLifecycleRows, kConnectionRows, kPresenceRows,   kSettingsRows,        kProfileRows,
        kContactRows,   kDirectoryRows,  kFixedGroupRows, kDiscussionGroupRows, kInstantMessageRows,
        kHistoryRows,   kGroupFileRows,  kEncodingRows,   kConversationRows,    kP2pRows,
    };
    for (const CommandRows& rows : families) {
        for (const CommandRow& row : rows) {
            assert(row.code >= 1 && row.code < kCommandTableSize &&
                   "command code outside the table");
            assert(row.code != kForcedLogoutRow.code && "the forced logout is not dispatched");
            assert(table[row.code].label == nullptr && "command code registered twice");
            // With NDEBUG the asserts vanish, so the bounds are tested again: a code of 102 would
            // otherwise write one past the last element.
            if (row.code == 0 || row.code >= kCommandTableSize || row.code == kForcedLogoutRow.code)
                continue;
            table[row.code] = row;
        }
    }
    table[kForcedLogoutRow.code] = {kForcedLogoutRow.code, kForcedLogoutRow.label, nullptr,
                                    kForcedLogoutRow.request};
#ifndef NDEBUG
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code)
        assert(table[code].label != nullptr && "command code without a row");
#endif
    return table;
}

const Table& table() {
    // The language lets one thread build a local static while others wait, so concurrent first
    // lookups need no lock.
    static const Table assembled = assemble();
    return assembled;
}

}  // namespace

const CommandRow* commandRow(std::uint32_t code) {
    if (code == 0 || code >= kCommandTableSize) return nullptr;
    return &table()[code];
}

const char* commandLabel(std::uint32_t code) {
    const CommandRow* row = commandRow(code);
    return row != nullptr ? row->label : nullptr;
}

CommandHandler commandHandler(std::uint32_t code) {
    const CommandRow* row = commandRow(code);
    return row != nullptr ? row->handler : nullptr;
}
