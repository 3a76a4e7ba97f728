// How chat types map to conversations.
#pragma once

#include <cstdint>

namespace imserver {

// Chat types of SendIMArg / ChatInfo.
inline constexpr std::uint32_t kChatPerson = 0;
inline constexpr std::uint32_t kChatPersonAlt = 1;
inline constexpr std::uint32_t kChatFixedGroup = 2;
inline constexpr std::uint32_t kChatDiscussionGroup = 6;
inline constexpr std::uint32_t kChatPersonApp = 101;

// Conversation types of the mailbox and of recent conversations.
inline constexpr std::uint32_t kConversationPerson = 0;
inline constexpr std::uint32_t kConversationFixedGroup = 1;
inline constexpr std::uint32_t kConversationDiscussionGroup = 2;

inline bool isGroupChat(std::uint32_t chatType) {
    return chatType == kChatFixedGroup || chatType == kChatDiscussionGroup;
}

inline bool isPersonChat(std::uint32_t chatType) {
    return chatType == kChatPerson || chatType == kChatPersonAlt || chatType == kChatPersonApp;
}

}  // namespace imserver
