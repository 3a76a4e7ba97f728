// The command table: code -> label and handler, for codes 0 to 101.
//
// The labels are fixed here. The handlers come from one row list per command
// family, defined in that family's source file next to its handlers:
//
//   extern const CommandRows kFixedGroupRows = kFixedGroupRowArray;
//   // with  constexpr CommandRow kFixedGroupRowArray[] = {
//   //           {0x1D, &qalImCmd::addFixedGroup}, ...};
//
// An empty list registers nothing; a code whose family has not registered it
// has no handler and is dropped like code 0. Code 98 (forced logout) never
// has a handler: the import path runs it. Debug builds assert that no code is
// registered twice and that every code lies in 1..101.
#pragma once

#include <cstdint>
#include <span>

#include "imService/qalImCmd.h"

struct CommandRow {
    std::uint32_t code;
    CommandHandler handler;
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

// The label of code ("qal_im_..."), or null for 0 and codes above 101.
const char* commandLabel(std::uint32_t code);
// The handler of code, or null (0, 98, above 101, or not registered).
CommandHandler commandHandler(std::uint32_t code);
