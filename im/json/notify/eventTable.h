// Service messages to event kinds, and the kinds' names.
#pragma once

#include <cstdint>

namespace immessage {
class BaseMessage;
}

inline constexpr int kEventKindCount = 54;
inline constexpr int kHeartbeatEventKind = 0;
inline constexpr int kLogoutEventKind = 2;
inline constexpr int kKickOutEventKind = 3;
inline constexpr int kMultiDeviceEventKind = 4;
inline constexpr int kGeneralNotifyEventKind = 5;
inline constexpr int kChatEventKind = 35;
inline constexpr int kChatListEventKind = 36;
inline constexpr int kTlsStateEventKind = 47;
inline constexpr int kErrorEventKind = 50;
inline constexpr int kNoEvent = -1;

// "IM_E_EVENT_..." for kinds 0..53, else null.
const char* eventName(int kind);
// Kinds that have a name but produce neither a text nor a callback.
bool isSuppressedEvent(int kind);
// The event kind of an incoming message, or kNoEvent for types the table
// does not map (group notifications map by their operation type).
int eventKindOf(const immessage::BaseMessage& message);
