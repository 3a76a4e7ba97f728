// getcontactlist (0x07) with a large acknowledgement: the engine building and
// serialising the response against the bare RapidJSON writer writing the
// same document.
//
// Engine: IMSendCmd runs the handler on this thread; a backend hands it the
// prepared acknowledgement (moved in, so no copy is timed); the handler
// builds "param" with the record writers (which stream the record lists as
// text), the envelope's text takes param's text in, and the response is
// queued; then IMSendMsgExport and IMFreeExportMsg. The
// handler's run also includes destroying the acknowledgement it was given,
// which BM_ContactList_AckRelease measures on its own.
// Baseline: rapidjson::Writer<StringBuffer> writing the identical text
// straight from the acknowledgement's members (no document in between).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engineSession.h"
#include "immessage/Users.h"
#include "profileAck.h"
#include "qal_im_json.h"

namespace {

constexpr int kUsers = 20000;
constexpr int kContacts = 20000;
constexpr int kGroups = 500;
// cmd and sno come back in the response as rsp and sno, which writeResponse writes as the
// constants 7 and 1; change them together.
constexpr const char* kRequest = R"({"cmd":7,"sno":1,"param":{"is_sync_all":1,"time_stamp":""}})";

// Built on the first call and then shared read-only by the three benchmarks. Whoever needs an
// acknowledgement to consume must copy it, because a change here would alter the input of the
// others.
const immessage::GetUserProfileAck& masterAck() {
    static const immessage::GetUserProfileAck ack =
        bench::makeProfileAck(kUsers, kContacts, kGroups);
    return ack;
}

// The response the engine queues, written with the bare writer.
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Passing the length spares the writer a search for the terminating zero of the value.
void str(Writer& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.data(), rapidjson::SizeType(value.size()));
}
// An empty value leaves out the key as well, rather than writing an empty string.
void strWhenNotEmpty(Writer& w, const char* key, const std::string& value) {
    if (!value.empty()) str(w, key, value);
}
// Writes the number as a quoted JSON string: 5000000000001 becomes "5000000000001" with its
// quotes, unlike Int64, which writes bare digits.
void decimal(Writer& w, const char* key, std::int64_t value) {
    w.Key(key);
    const std::string text = std::to_string(value);
    w.String(text.data(), rapidjson::SizeType(text.size()));
}

// Member order, key spelling and the choice between number and string all have to match the
// engine's output, because BM_ContactList_Engine compares the two texts byte by byte. The same
// holds for writeContact and writeGroup.
void writeUser(Writer& w, const immessage::UserInfo& u) {
    w.StartObject();
    w.Key("staff_id");
    w.Int64(u.staffID_);
    str(w, "account", u.account_);
    str(w, "staff_no", u.staffNO_);
    str(w, "name", u.name_);
    str(w, "native_name", u.nativeName_);
    str(w, "q_pin_yin", u.qPinYin_);
    w.Key("gender");
    w.Uint(u.gender_);
    str(w, "birthday", u.birthday_);
    str(w, "age", u.age_);
    str(w, "bind_no", u.bindNO_);
    str(w, "mobile", u.mobile_);
    str(w, "home_phone", u.homePhone_);
    str(w, "office_phone", u.officePhone_);
    str(w, "short_phone", u.shortPhone_);
    str(w, "other_phone", u.otherPhone_);
    str(w, "voip", u.voip_);
    str(w, "ip_phone", u.ipPhone_);
    str(w, "fax", u.fax_);
    str(w, "email", u.email_);
    str(w, "website", u.webSite_);
    str(w, "signature", u.signature_);
    str(w, "desc", u.desc_);
    str(w, "address", u.address_);
    str(w, "image_id", u.imageID_);
    str(w, "postcode", u.postalcode_);
    w.Key("is_security");
    // The flag goes out as the number 1 or 0, not as a JSON true or false.
    w.Int(u.isSecrecy_ ? 1 : 0);
    str(w, "title", u.title_);
    str(w, "dept_id", u.deptID_);
    str(w, "dept_name_en", u.deptNameEn_);
    str(w, "dept_name_cn", u.deptNameCn_);
    str(w, "image_sync_time", u.imageSyncTime_);
    str(w, "old_account", u.oldAccount_);
    str(w, "state", u.state_);
    str(w, "modify_time", u.modifyTime_);
    // With the prepared data this key appears for users 0, 5, 10 and so on; makeUser sets no
    // otherMobiles_, so the next key stays out.
    strWhenNotEmpty(w, "other_phone2", u.otherPhone2_);
    strWhenNotEmpty(w, "other_mobiles", u.otherMobiles_);
    w.EndObject();
}

void writeContact(Writer& w, const immessage::ContactInfo& c) {
    w.StartObject();
    // The contact's own id is quoted text, while staff_id right after it is a bare number.
    decimal(w, "id", c.id_);
    w.Key("staff_id");
    w.Int64(c.staffID_);
    str(w, "name", c.name_);
    str(w, "nick_name", c.nickName_);
    str(w, "foreign_name", c.foreignName_);
    str(w, "birthday", c.birthday_);
    w.Key("gender");
    w.Uint(c.gender_);
    // The key has to stay spelled exactly like this, since the byte comparison covers key names
    // too.
    str(w, "crop_name", c.corpName_);
    str(w, "dept_name", c.deptName_);
    str(w, "title", c.title_);
    str(w, "mobile", c.mobile_);
    str(w, "office_phone", c.officePhone_);
    str(w, "home_phone", c.homePhone_);
    str(w, "other_phone", c.otherPhone_);
    str(w, "fax", c.fax_);
    str(w, "email", c.email_);
    str(w, "website", c.webSite_);
    str(w, "im_no", c.imNO_);
    str(w, "address", c.address_);
    str(w, "desc", c.desc_);
    str(w, "postcode", c.postalcode_);
    str(w, "state", c.state_);
    strWhenNotEmpty(w, "other_phone2", c.otherPhone2_);
    strWhenNotEmpty(w, "other_mobiles", c.otherMobiles_);
    // Written even when empty, as it is for two of three contacts, unlike the two optional members
    // above.
    str(w, "staffAccount", c.staffAccount_);
    w.EndObject();
}

void writeGroup(Writer& w, const immessage::GroupInfo& g) {
    w.StartObject();
    str(w, "id", g.id_);
    str(w, "name", g.name_);
    w.Key("capacity");
    // capacity_ is held as decimal text but written as a number: "201" becomes 201, and text
    // without leading digits becomes 0.
    w.Int(std::atoi(g.capacity_.c_str()));
    str(w, "manifesto", g.manifesto_);
    str(w, "desc", g.desc_);
    str(w, "owner", g.owner_);
    w.Key("joint_flag");
    w.Uint(g.jointFlag_);
    w.Key("msg_policy_type");
    w.Uint(g.msgPolicyType_);
    w.Key("group_type");
    w.Uint(g.groupType_);
    w.Key("fix_discuss");
    w.Uint(g.fixDiscuss_);
    str(w, "state", g.state_);
    w.Key("is_init_group_name");
    // Only the exact text "1" counts as set; anything else, an empty string included, gives 0.
    w.Int(g.isInitGroupName_ == "1" ? 1 : 0);
    w.Key("single_file_space");
    w.Int64(g.singleFileSpace_);
    str(w, "group_space_id", g.groupSpaceID_);
    str(w, "group_space_name", g.groupSpaceName_);
    w.Key("cross_corp_group");
    w.Uint(g.crossCorpGroup_);
    str(w, "tenant_id", g.tenantID_);
    w.EndObject();
}

// Writes key and list as one member, calling each once per item in list order. An empty list still
// yields the key with [].
template <class List, class Each>
void array(Writer& w, const char* key, const List& list, Each each) {
    w.Key(key);
    w.StartArray();
    for (const auto& item : list) each(w, item);
    w.EndArray();
}

void writeResponse(Writer& w, const immessage::GetUserProfileAck& ack) {
    // For the lists makeProfileAck leaves empty. It writes nothing for an item, so a filled list
    // would still come out as []; give such a list a real record writer before filling it.
    auto none = [](Writer&, const auto&) {};
    w.StartObject();
    str(w, "description", "qal_im_getcontactlist");
    w.Key("rsp");
    w.Int(7);
    w.Key("sno");
    w.Uint(1);
    w.Key("result");
    w.Int(0);
    w.Key("param");
    w.StartObject();
    w.Key("ack_result");
    // A constant that goes with the result_ = true of makeProfileAck; it is not read from ack.
    w.Int(1);
    w.Key("is_sync_all");
    w.Int(ack.isSyncAll_ ? 1 : 0);
    str(w, "time_stamp", ack.timeStamp_);
    array(w, "user_list", ack.userList_, writeUser);
    array(w, "contact_list", ack.contactList_, writeContact);
    array(w, "user_group_list", ack.userGroupList_, none);
    array(w, "user_group_member_list", ack.userGroupMemberList_, none);
    array(w, "im_group_list", ack.imGroupList_, writeGroup);
    array(w, "im_group_user_info_list", ack.imGroupUserInfoList_, none);
    array(w, "user_info_list", ack.userInfoList_, writeUser);
    array(w, "mem_updated_group_id_list", ack.memUpdatedGroupIDList_, none);
    w.EndObject();
    w.EndObject();
}

// The engine's response to kRequest, taken from the queue.
std::string engineResponse(bench::ProfileBackend& backend) {
    // Needed before every command, because sendAndWait moves the prepared acknowledgement out and
    // leaves the backend without its content.
    backend.load(masterAck());
    IMSendCmd(kRequest);
    char* text = nullptr;
    std::string out;
    if (IMSendMsgExport(&text)) {
        // Copied before the export buffer is freed. If no text was queued, out stays empty and the
        // caller's comparison fails.
        out = text;
        IMFreeExportMsg(text);
    }
    return out;
}

void BM_ContactList_Engine(benchmark::State& state) {
    auto owned = std::make_unique<bench::ProfileBackend>();
    // Taken before ownership moves into the session: moving the unique_ptr leaves the object where
    // it is, so the reference holds as long as the session keeps the backend.
    bench::ProfileBackend& backend = *owned;
    bench::EngineSession session(std::move(owned));
    // Both sides must produce the same bytes, or the comparison means nothing.
    rapidjson::StringBuffer expected;
    Writer writer(expected);
    writeResponse(writer, masterAck());
    const std::string first = engineResponse(backend);
    if (first != expected.GetString()) {
        std::fprintf(stderr, "engine and bare writer differ (%zu and %zu bytes)\n", first.size(),
                     expected.GetSize());
        // Ends the whole program, not just this benchmark, so no timings follow from two sides
        // that write different documents.
        std::abort();
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Copying some 40,500 records is costly, so the reload happens while the clock is stopped.
        backend.load(masterAck());
        state.ResumeTiming();
        IMSendCmd(kRequest);
        char* text = nullptr;
        // Collecting and freeing inside the loop is part of the measured time and also keeps
        // responses from piling up in the queue.
        if (IMSendMsgExport(&text)) IMFreeExportMsg(text);
    }
    // Each iteration answers the same request from the same data, so the size of the checked
    // response stands for all of them.
    state.SetBytesProcessed(state.iterations() * std::int64_t(first.size()));
    state.counters["bytes"] = double(first.size());
}

void BM_ContactList_AckRelease(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // The deep copy is made with the clock stopped. Holding it by pointer lets reset() run the
        // destructor at a chosen point, inside the timed part.
        auto ack = std::make_unique<immessage::GetUserProfileAck>(masterAck());
        state.ResumeTiming();
        ack.reset();
    }
}

void BM_ContactList_BareWriter(benchmark::State& state) {
    const immessage::GetUserProfileAck& ack = masterAck();
    std::size_t size = 0;
    for (auto _ : state) {
        // A new buffer per iteration, so its growth from empty and its release are timed along
        // with the writing.
        rapidjson::StringBuffer out;
        Writer writer(out);
        writeResponse(writer, ack);
        size = out.GetSize();
        // Makes the text count as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(out.GetString());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
}

}  // namespace

// Without UseRealTime, the iteration count and byte rate go by the CPU time of the benchmark
// thread, which includes the handler because IMSendCmd runs it there.
BENCHMARK(BM_ContactList_Engine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ContactList_AckRelease)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ContactList_BareWriter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
