/*
 * Builds a large contact list that comes out the same on every run, because each record is
 * computed from its index alone. The two record builders fill their fields with text() and plain
 * number offsets, and seedLargeProfile() writes the JSON of those same records into the store. A
 * test can call the builders again and compare the results with what a server answers, so they
 * must not depend on anything but i.
 */
#include "LargeProfile.h"

#include "ctk/json.h"
#include "immessage/Fields.h"

namespace imserver::test {
namespace {

// A text of 4 to 35 bytes made from seed; every 13th has a two-byte letter,
// every 97th a quote.
std::string text(const char* prefix, int seed) {
    std::string out(prefix);
    out += std::to_string(seed);
    // The product wraps at 32 bits and the shift keeps its top five bits, so neighbouring seeds
    // get unlike lengths. Seed 2 gives 7, so text("py", 2) is "py2cdefghi"; seed 0 gives no
    // letters but takes both branches below.
    const unsigned extra = (unsigned(seed) * 2654435761u) >> 27;  // 0..31
    for (unsigned i = 0; i < extra; ++i) out += char('a' + (unsigned(seed) + i) % 26);
    if (seed % 13 == 0) out += "\xC3\xA9";
    if (seed % 97 == 0) out += "\"q\"";
    return out;
}

template <class Record>
std::string recordText(const Record& record) {
    ctk::json::JsonUnit out;
    immessage::fields::writeObject(record, out);
    return out.toString(false, true, 0);
}

std::string account(int i) {
    return "staff" + std::to_string(i);
}

}  // namespace

immessage::UserInfo largeProfileUser(int i) {
    immessage::UserInfo u;
    u.staffID_ = 1000000 + i;
    u.account_ = account(i);
    u.staffNO_ = std::to_string(100000 + i);
    u.name_ = text("Name ", i);
    u.nativeName_ = text("native", i + 1);
    u.qPinYin_ = text("py", i + 2);
    u.gender_ = std::uint32_t(i % 2);
    u.mobile_ = std::to_string(13900000000LL + i);
    u.officePhone_ = "010-" + std::to_string(80000000 + i);
    u.email_ = text("mail", i) + "@example.com";
    u.signature_ = text("Signature: ", i + 3);
    u.address_ = text("Street ", i + 5);
    u.title_ = text("Title", i % 40);
    // Has to agree with row.deptId in seedLargeProfile(): user 301 is in department 2001 in both.
    u.deptID_ = std::to_string(2000 + i % 300);
    u.deptNameEn_ = text("Department ", i % 300);
    u.modifyTime_ = "20240102130000";
    return u;
}

immessage::ContactInfo largeProfileContact(int i) {
    immessage::ContactInfo c;
    c.name_ = text("Contact ", i);
    c.nickName_ = text("nick", i + 1);
    c.corpName_ = text("Corp ", i % 500);
    c.deptName_ = text("Dept ", i % 200);
    c.mobile_ = std::to_string(13700000000LL + i);
    c.officePhone_ = "021-" + std::to_string(30000000 + i);
    c.email_ = text("contact", i) + "@example.org";
    c.address_ = text("Road ", i + 7);
    return c;
}

void seedLargeProfile(Store& store, const std::string& owner, const LargeProfile& profile) {
    store.atomically([&] {
        for (int i = 0; i < profile.users; ++i) {
            const immessage::UserInfo user = largeProfileUser(i);
            UserRow row;
            row.staffId = user.staffID_;
            row.account = user.account_;
            row.name = user.name_;
            row.deptId = 2000 + i % 300;
            row.record = recordText(user);
            store.putUser(row, "");
        }
        for (int i = 0; i < profile.contacts; ++i) {
            ContactRow row;
            row.owner = owner;
            // Contact i is tied to user i. With 3 users and 5 contacts, contacts 3 and 4 get no
            // staff account.
            if (i < profile.users) row.staffAccount = account(i);
            row.record = recordText(largeProfileContact(i));
            store.addContact(row);
        }
        for (int i = 0; i < profile.groups; ++i) {
            GroupRow group;
            group.kind = GroupKind::Fixed;
            group.name = text("Group ", i);
            group.owner = owner;
            group.capacity = 500;
            group.manifesto = text("Manifesto ", i);
            // The group goes in first because the owner's member row needs the id that addGroup
            // returns.
            const std::int64_t id = store.addGroup(group);
            store.putMember({id, owner, MemberRole::Owner, "", 0});
        }
    });
}

}  // namespace imserver::test
