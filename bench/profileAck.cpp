/*
 * Fills a GetUserProfileAck with made-up users, contacts and groups, where each record depends on
 * nothing but its index. Equal counts therefore give equal content on each call, with no random
 * source or shared state. One text helper supplies most of the variable strings, and the record
 * makers pass it shifted or reduced seeds to vary lengths or to make values repeat. Contacts and
 * groups reuse the seeds of the user records, so their staff ids and account names refer to users
 * of the same acknowledgement.
 */
#include "profileAck.h"

#include <cstdint>
#include <string>

namespace bench {
namespace {

// A text of 4 to 35 bytes made from seed; every 97th has a quote, every 89th
// a line break, every 13th a two-byte UTF-8 letter.
std::string text(const char* prefix, std::uint32_t seed) {
    std::string out(prefix);
    out += std::to_string(seed);
    // The product wraps modulo 2^32 and the shift keeps its top five bits, so neighbouring seeds
    // get scattered lengths. Seed 1 gives 19, so text("user", 1) is "user1" followed by the
    // letters b to t.
    const std::uint32_t extra = (seed * 2654435761u) >> 27;  // 0..31
    for (std::uint32_t i = 0; i < extra; ++i) out += char('a' + (seed + i) % 26);
    // Seed 0 passes all three tests, so even a list of one record holds a quote, a line break and
    // a non-ASCII letter.
    if (seed % 97 == 0) out += "\"q\"";
    if (seed % 89 == 0) out += "\n";
    if (seed % 13 == 0) out += "\xC3\xA9";
    return out;
}

immessage::UserInfo makeUser(std::uint32_t i) {
    immessage::UserInfo u;
    u.staffID_ = 1000000000000LL + i;
    u.account_ = text("user", i);
    u.staffNO_ = std::to_string(100000 + i);
    u.name_ = text("Name ", i);
    // The shifted seed gives this field another length than account_ and name_ of the same user.
    u.nativeName_ = text("native", i + 1);
    u.qPinYin_ = text("py", i + 2);
    u.gender_ = i % 2;
    u.birthday_ = "1990-01-01";
    u.age_ = std::to_string(20 + i % 40);
    u.bindNO_ = std::to_string(13800000000ULL + i);
    u.mobile_ = std::to_string(13900000000ULL + i);
    u.homePhone_ = "010-" + std::to_string(60000000 + i);
    u.officePhone_ = "010-" + std::to_string(80000000 + i);
    u.shortPhone_ = std::to_string(600 + i % 400);
    u.otherPhone_ = "";
    u.voip_ = std::to_string(7000 + i);
    u.ipPhone_ = "";
    u.fax_ = "010-" + std::to_string(50000000 + i);
    u.email_ = text("mail", i) + "@example.com";
    u.webSite_ = "https://example.com/~" + std::to_string(i);
    u.signature_ = text("Signature: ", i + 3);
    u.desc_ = text("", i + 4);
    u.address_ = text("Street ", i + 5);
    u.imageID_ = std::to_string(i % 50);
    u.postalcode_ = std::to_string(100000 + i % 900);
    u.isSecrecy_ = i % 7 == 0;
    u.title_ = text("Title", i % 40);
    u.deptID_ = std::to_string(2000 + i % 300);
    // Reduced like deptID_ above, so users 1 and 301 share department 2001 and both its names.
    u.deptNameEn_ = text("Department ", i % 300);
    u.deptNameCn_ = text("\xE9\x83\xA8", i % 300);
    u.imageSyncTime_ = "20240101120000";
    u.oldAccount_ = "";
    u.state_ = std::to_string(i % 3);
    u.modifyTime_ = "20240102130000";
    // Left unset for the other users, so the records cover both the presence and the absence of an
    // optional member.
    if (i % 5 == 0) u.otherPhone2_ = std::to_string(15000000000ULL + i);
    return u;
}

immessage::ContactInfo makeContact(std::uint32_t i) {
    immessage::ContactInfo c;
    c.id_ = 5000000000000LL + i;
    // Every third contact is also staff: contact 3 gets 1000000000003, the id makeUser(3) sets,
    // and staffAccount_ below gets that user's account. The others have 0 and an empty account.
    c.staffID_ = i % 3 == 0 ? 1000000000000LL + i : 0;
    c.name_ = text("Contact ", i);
    c.nickName_ = text("nick", i + 1);
    c.foreignName_ = "";
    c.birthday_ = "1985-06-15";
    c.gender_ = i % 2;
    c.corpName_ = text("Corp ", i % 500);
    c.deptName_ = text("Dept ", i % 200);
    c.title_ = text("Title", i % 40);
    c.mobile_ = std::to_string(13700000000ULL + i);
    c.officePhone_ = "021-" + std::to_string(30000000 + i);
    c.homePhone_ = "";
    c.otherPhone_ = "";
    c.fax_ = "";
    c.email_ = text("contact", i) + "@example.org";
    c.webSite_ = "";
    c.imNO_ = std::to_string(900000 + i);
    c.address_ = text("Road ", i + 2);
    c.desc_ = text("", i + 3);
    c.postalcode_ = std::to_string(200000 + i % 900);
    c.state_ = "1";
    if (i % 4 == 0) c.otherMobiles_ = std::to_string(18600000000ULL + i);
    c.staffAccount_ = i % 3 == 0 ? text("user", i) : "";
    return c;
}

immessage::GroupInfo makeGroup(std::uint32_t i) {
    immessage::GroupInfo g;
    g.id_ = std::to_string(8000000000000LL + i);
    g.name_ = text("Group ", i);
    // Group 3 is owned by the account of user 21; the owner is in the user list only while i * 7
    // is below the number of users.
    g.owner_ = text("user", i * 7);
    g.capacity_ = std::to_string(200 + i % 300);
    g.manifesto_ = text("Manifesto ", i);
    g.desc_ = text("About ", i);
    g.msgPolicyType_ = i % 3;
    g.jointFlag_ = i % 2;
    g.groupType_ = 1;
    g.fixDiscuss_ = 0;
    g.state_ = "1";
    g.singleFileSpace_ = 104857600;
    g.groupSpaceID_ = std::to_string(70000 + i);
    g.groupSpaceName_ = text("space", i);
    g.isInitGroupName_ = i % 2 == 0 ? "1" : "0";
    g.tenantID_ = "tenant-1";
    g.crossCorpGroup_ = std::uint8_t(i % 2);
    return g;
}

}  // namespace

// The counts must not be negative, since the casts to std::size_t would turn them into huge
// reservations. Zero leaves the list empty.
immessage::GetUserProfileAck makeProfileAck(int users, int contacts, int groups) {
    immessage::GetUserProfileAck ack;
    ack.result_ = true;
    ack.isSyncAll_ = true;
    ack.timeStamp_ = "20240103140000";
    ack.userList_.reserve(std::size_t(users));
    for (int i = 0; i < users; ++i) ack.userList_.push_back(makeUser(std::uint32_t(i)));
    ack.contactList_.reserve(std::size_t(contacts));
    for (int i = 0; i < contacts; ++i) ack.contactList_.push_back(makeContact(std::uint32_t(i)));
    ack.imGroupList_.reserve(std::size_t(groups));
    for (int i = 0; i < groups; ++i) ack.imGroupList_.push_back(makeGroup(std::uint32_t(i)));
    return ack;
}

}  // namespace bench
