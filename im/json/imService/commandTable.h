// The command table: one row per command code 1 to 101, each holding the
// code, the command label ("qal_im_...", the default "description" of the
// responses and the source of the error reports) and the handler.
//
// The rows come from one list per command family, defined in that family's
// source file next to its handlers:
//
//   constexpr CommandRow kFixedGroupRowArray[] = {
//       {0x1D, "qal_im_addfixedgroup", &qalImCmd::addFixedGroup}, ...};
//   extern const CommandRows kFixedGroupRows = kFixedGroupRowArray;
//
// The dispatcher builds the handler's Command from the row, so a handler
// reads only its own "param". Code 98 (forced logout) is not dispatched: the
// import path runs kForcedLogoutRow itself, and the table keeps only its
// label. Debug builds assert that every code 1..101 has exactly one row.
#pragma once

#include <cstdint>
#include <span>

#include "imService/CommandRequest.h"

class qalImCmd;
class Command;

// A table handler: a member of the engine taking the Command of its request.
using CommandHandler = void (qalImCmd::*)(Command& cmd);

struct CommandRow {
    std::uint32_t code;
    const char* label;
    CommandHandler handler;
    // The "param" members the handler reads and its checks (CommandRequest.h).
    RequestSteps request{};
};
using CommandRows = std::span<const CommandRow>;

inline constexpr std::uint32_t kCommandTableSize = 102;

extern const CommandRows kLifecycleRows;        // lifecycleCommands.cpp
extern const CommandRows kConnectionRows;       // connectionCommands.cpp
extern const CommandRows kPresenceRows;         // presenceCommands.cpp
extern const CommandRows kSettingsRows;         // settingsCommands.cpp
extern const CommandRows kProfileRows;          // profileCommands.cpp
extern const CommandRows kContactRows;          // contactCommands.cpp
extern const CommandRows kDirectoryRows;        // directoryCommands.cpp
extern const CommandRows kFixedGroupRows;       // fixedGroupCommands.cpp
extern const CommandRows kDiscussionGroupRows;  // discussionGroupCommands.cpp
extern const CommandRows kInstantMessageRows;   // instantMessageCommands.cpp
extern const CommandRows kHistoryRows;          // historyCommands.cpp
extern const CommandRows kGroupFileRows;        // groupFileCommands.cpp
extern const CommandRows kEncodingRows;         // encodingCommands.cpp
extern const CommandRows kConversationRows;     // conversationCommands.cpp
extern const CommandRows kP2pRows;              // p2pCommands.cpp
// Code 98, run by the import path in the host's thread (connectionCommands.cpp).
extern const CommandRow kForcedLogoutRow;

// The row of code, or null for 0 and codes above 101. The row of 98 carries
// its label and no handler.
const CommandRow* commandRow(std::uint32_t code);
// The label of code ("qal_im_..."), or null for 0 and codes above 101.
const char* commandLabel(std::uint32_t code);
// The handler of code, or null (0, 98, above 101).
CommandHandler commandHandler(std::uint32_t code);
