// The op_type of a group change notification (FixedGroupChangeNotify,
// DiscussionGroupChangeNotify): what changed. The server sends them, the
// library maps each to its event.
#pragma once

#include <cstdint>

namespace immessage::groupop {

inline constexpr std::int32_t MemberAdded = 0;
inline constexpr std::int32_t MemberRemoved = 1;
inline constexpr std::int32_t Dismissed = 2;
inline constexpr std::int32_t InfoChanged = 3;
inline constexpr std::int32_t OwnerChanged = 4;
inline constexpr std::int32_t AddedToGroup = 5;
inline constexpr std::int32_t PhoneMemberAdded = 6;
inline constexpr std::int32_t PhoneMemberRemoved = 7;
inline constexpr std::int32_t MemberInfoChanged = 12;
inline constexpr std::int32_t SpaceChanged = 14;
inline constexpr std::int32_t ManagersChanged = 16;

}  // namespace immessage::groupop
