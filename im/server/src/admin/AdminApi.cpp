/*
 * Answers admin requests by matching path and method against a fixed table and running the handler
 * found there, on the thread that owns the store. handle() fills in the Outcome before the handler
 * runs, so the caller can log the request and knows whether to hold the answer until the change is
 * durable. Handlers take path names and the parsed body from a Call, check the input and the
 * records it refers to, and write only after those checks. Passwords arrive already hashed in
 * Prepared. Where a change cuts an account off, it is stored first and the sessions are ended
 * after it.
 */
#include "admin/AdminApi.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "ctk/json.h"
#include "dispatch/Handlers.h"
#include "dispatch/RequestContext.h"
#include "handlers/Records.h"
#include "handlers/UserNotices.h"
#include "imserver/TimeText.h"
#include "imserver/Version.h"
#include "imserver/bus/NodeBus.h"
#include "session/SessionRegistry.h"
#include "util/Utf8.h"

namespace imserver {

using ctk::json::JsonUnit;

namespace {

constexpr int kDefaultPage = 50;
constexpr int kLargestPage = 500;
constexpr std::size_t kLongestAccount = 64;
// Counted in bytes, not characters: a name in three-byte UTF-8 characters may have 85 of them (255
// bytes), not 256.
constexpr std::size_t kLongestName = 256;

HttpResponse jsonAnswer(int status, const JsonUnit& body) {
    HttpResponse response;
    response.status = status;
    response.body = body.toString(false, true, 0);
    return response;
}

HttpResponse failure(int status, const std::string& text) {
    JsonUnit body;
    body["error"] << text;
    return jsonAnswer(status, body);
}

// A member that is not a text gives nullopt just as an absent one does. A department name sent as
// the number 5 is therefore refused like a missing name.
std::optional<std::string> textMember(const JsonUnit& object, std::string_view name) {
    ctk::json::JsonString text = object[name].stringValue();
    if (!text) return std::nullopt;
    return text.getValue();
}

// Takes a whole number written as a JSON number or as a text, so 12 and "12" both give 12. The
// entire text must be used up: 1.5 stops at the point and 12x at the letter, and both give
// nullopt, as does a value too large for 64 bits. Callers cannot tell such a value from an absent
// member.
std::optional<std::int64_t> numberMember(const JsonUnit& object, std::string_view name) {
    JsonUnit member = object[name];
    std::string text;
    if (ctk::json::JsonNumber number = member.numberValue()) {
        text = number.getValue();
    } else if (ctk::json::JsonString string = member.stringValue()) {
        text = string.getValue();  // ids are texts in the records
    } else {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Letters, digits and ". _ - @", 1-64 of them: a name that reads the same in
// every list, log line and URL.
bool validAccount(const std::string& account) {
    if (account.empty() || account.size() > kLongestAccount) return false;
    // Plain ASCII ranges instead of the locale's character classes: each byte of a non-ASCII UTF-8
    // character fails the test, so the length checked above is also the number of characters.
    return std::all_of(account.begin(), account.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '@';
    });
}

// Reads a numeric query parameter. An absent one gives fallback; a number out of range is pulled
// to the nearest bound, so limit=9999 becomes 500 and limit=0 becomes 1. Text that is not wholly a
// number, or does not fit an int, gives -1. Callers can recognise that only while min is 0 or
// more.
int queryNumber(const HttpRequest& request, const std::string& name, int fallback, int min,
                int max) {
    auto it = request.query.find(name);
    if (it == request.query.end()) return fallback;
    int value = fallback;
    auto [end, error] =
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
    if (error != std::errc() || end != it->second.data() + it->second.size()) return -1;
    return std::clamp(value, min, max);
}

// The columns of the row are given in every answer about a user; the full record, rebuilt from the
// row, is added only where one user is shown, created or updated, which keeps lists short.
JsonUnit userJson(const UserRow& row, bool withRecord) {
    JsonUnit out;
    out["account"] << row.account;
    out["staff_id"] << static_cast<long long>(row.staffId);
    out["name"] << row.name;
    out["dept_id"] << static_cast<long long>(row.deptId);
    out["disabled"] << row.disabled;
    out["modified"] << static_cast<long long>(row.modified);
    if (withRecord) {
        JsonUnit record;
        immessage::fields::writeObject(userInfoOf(row), record);
        out["record"] = record;
    }
    return out;
}

JsonUnit departmentJson(const DepartmentRow& dept, int users) {
    JsonUnit out;
    out["id"] << static_cast<long long>(dept.id);
    out["parent_id"] << static_cast<long long>(dept.parentId);
    out["level"] << static_cast<long long>(dept.level);
    out["name"] << dept.name;
    out["full_name"] << dept.fullName;
    out["users"] << users;
    return out;
}

// A session for the record changes an administrator makes: it is nobody's
// connection, so every session of the account hears of them.
Session actingAs(const std::string& account) {
    // Number 0 and an empty link: there is no connection behind this session, and the account name
    // is the only thing set on it.
    Session session(0, std::weak_ptr<Link>());
    session.account = account;
    return session;
}

}  // namespace

// One request on its way through its route: the names its path captured
// and its body, parsed once.
struct AdminApi::Call {
    // The three references are to the arguments of handle(), and the Call is a local there, so a
    // handler must not keep it or anything pointing into it after it returns.
    const HttpRequest& request;
    const Prepared& prepared;
    Outcome& outcome;
    std::vector<std::string> names;
    std::optional<ctk::json::JsonInputStream> parsed;

    // Valid only in handlers whose pattern has a "*": for the other routes names is empty and
    // front() would be undefined behaviour.
    const std::string& name() const { return names.front(); }
    // The body's object; null with a 400 answer in failed when it is none.
    const JsonUnit* body(HttpResponse& failed) {
        // A parse that throws leaves parsed empty, so a value in it means the body was UTF-8 and
        // well-formed JSON. The pointer returned leads into parsed and lasts as long as the Call.
        if (!parsed) {
            if (!isValidUtf8(request.body)) {
                failed = failure(400, "the body is not UTF-8");
                return nullptr;
            }
            try {
                parsed.emplace(std::string_view(request.body));
                // It may hold a password.
                parsed->unit().wipeOnRelease();
            } catch (const ctk::json::Exception&) {
                failed = failure(400, "the body is not JSON");
                return nullptr;
            }
        }
        // A body such as [1] is valid JSON but has no members for a handler to look up, so it is
        // turned away here once for all handlers.
        if (!parsed->unit().isObject()) {
            failed = failure(400, "the body must be a JSON object");
            return nullptr;
        }
        return &parsed->unit();
    }
};

const AdminApi::Route AdminApi::kRoutes[] = {
    {"GET", "users", "user-list", &AdminApi::listUsers, false},
    {"POST", "users", "user-create", &AdminApi::createUser, true},
    {"GET", "users/*", "user-show", &AdminApi::showUser, false},
    {"PATCH", "users/*", "user-update", &AdminApi::updateUser, true},
    {"DELETE", "users/*", "user-delete", &AdminApi::deleteUser, true},
    {"POST", "users/*/disable", "user-disable", &AdminApi::disableUser, true},
    {"POST", "users/*/enable", "user-enable", &AdminApi::enableUser, true},
    {"POST", "users/*/password", "user-password", &AdminApi::resetPassword, true},
    {"GET", "departments", "department-list", &AdminApi::listDepartments, false},
    {"POST", "departments", "department-create", &AdminApi::createDepartment, true},
    {"PATCH", "departments/*", "department-rename", &AdminApi::renameDepartment, true},
    {"DELETE", "departments/*", "department-delete", &AdminApi::deleteDepartment, true},
    {"GET", "sessions", "session-list", &AdminApi::listSessions, false},
    {"DELETE", "sessions/*", "session-kick", &AdminApi::kickAccount, true},
    {"GET", "server", "server-show", &AdminApi::showServer, false},
};

// Store, sessions, hooks and config are kept as references and must outlive this object. figures
// is kept as a function because its numbers are asked for anew at each request for the server
// resource.
AdminApi::AdminApi(Store& store, SessionRegistry& sessions, ServerHooks& hooks,
                   const ServerConfig& config, std::function<ServerFigures()> figures)
    : store_(store),
      sessions_(sessions),
      hooks_(hooks),
      config_(config),
      figures_(std::move(figures)) {}

// Decides from method and path alone, before any routing. It is wider than the table: POST
// /api/v1/users/password passes here and then gets a 405 from handle(), at the cost of a hash that
// goes unused. A new route that takes a password has to be added here as well as to the table, or
// its handler will find passwordHash empty.
bool AdminApi::needsHash(const HttpRequest& request) {
    bool creates = request.method == "POST" && request.path == "/api/v1/users";
    bool resets = request.method == "POST" && request.path.starts_with("/api/v1/users/") &&
                  request.path.ends_with("/password");
    return creates || resets;
}

// Expects a path that starts with /api/v1/, which the caller has to make sure of: the prefix is
// cut off by length without being compared.
HttpResponse AdminApi::handle(const HttpRequest& request, const Prepared& prepared,
                              Outcome& outcome) {
    std::string_view path = request.path;
    path.remove_prefix(std::string_view("/api/v1/").size());
    std::vector<std::string> segments;
    // Splits at each slash. "users/bob/disable" gives three segments; a single slash at the end
    // adds none, so "users/" is the same as "users". A doubled slash inside the path gives an
    // empty segment, which no pattern part accepts.
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    // Remembers that some row had this path, which separates a wrong method (405) from an unknown
    // resource (404): PUT users/bob is a 405, GET user/bob a 404.
    bool pathKnown = false;
    for (const Route& route : kRoutes) {
        std::vector<std::string> names;
        std::string_view pattern = route.pattern;
        std::size_t i = 0;
        bool matches = true;
        for (; matches && !pattern.empty(); ++i) {
            std::size_t slash = pattern.find('/');
            std::string_view part = pattern.substr(0, slash);
            pattern =
                slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
            if (i >= segments.size() || segments[i].empty()) {
                matches = false;
            } else if (part == "*") {
                names.push_back(segments[i]);
            } else {
                matches = part == segments[i];
            }
        }
        // The pattern may have ended before the path did: "users" against users/bob leaves i at 1
        // with 2 segments, which is no match.
        if (!matches || i != segments.size()) continue;
        pathKnown = true;
        if (request.method != route.method) continue;
        // Set before the call so that the log has the action and target even when the handler
        // refuses. The target is copied first because names is moved into the Call on the next
        // line.
        outcome.action = route.name;
        outcome.changes = route.changes;
        if (!names.empty()) outcome.target = names.front();
        Call call{request, prepared, outcome, std::move(names), std::nullopt};
        return (this->*route.action)(call);
    }
    return pathKnown ? failure(405, "method not allowed here")
                     : failure(404, "no such resource: " + request.path);
}

HttpResponse AdminApi::listUsers(Call& call) {
    auto search = call.request.query.find("search");
    std::string key = search == call.request.query.end() ? std::string() : search->second;
    int offset = queryNumber(call.request, "offset", 0, 0, 1 << 30);
    int limit = queryNumber(call.request, "limit", kDefaultPage, 1, kLargestPage);
    // Only unreadable input can be negative at this point, as the lower bounds above are 0 and 1.
    if (offset < 0 || limit < 0) return failure(400, "offset and limit must be numbers");
    JsonUnit out;
    // The total counts the matches of the search over all pages, so a client can work out how many
    // pages there are; users below holds just the one asked for.
    out["total"] << store_.usersNamedCount(key);
    out["offset"] << offset;
    ctk::json::JsonArray users = out["users"].arrayValue();
    for (const UserRow& row : store_.usersNamed(key, offset, limit)) {
        users.add(userJson(row, false));
    }
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::showUser(Call& call) {
    std::optional<UserRow> user = store_.userByAccount(call.name());
    if (!user) return failure(404, "no account " + call.name());
    JsonUnit out = userJson(*user, true);
    // Counts the sessions in this node's registry only; the other nodes are not asked, which the
    // member's name tells the client.
    out["online_here"] << int(sessions_.sessionsOf(user->account).size());
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::createUser(Call& call) {
    HttpResponse failed;
    const JsonUnit* body = call.body(failed);
    if (body == nullptr) return failed;
    immessage::UserInfo info;
    immessage::fields::readObject(info, *body);
    // This route captures no name from its path, so the target for the log comes from the body. It
    // is set before the checks so that a refused request is logged with the account it asked for.
    call.outcome.target = info.account_;
    if (!validAccount(info.account_)) {
        return failure(400, "account must be 1-64 letters, digits, '.', '_', '-' or '@'");
    }
    if (info.name_.empty() || info.name_.size() > kLongestName) {
        return failure(400, "name must be 1-256 bytes");
    }
    // The hash is the only sign of a password here. It is empty when the body had no usable
    // "password" text; one that was too short has been answered before the request came this far.
    if (call.prepared.passwordHash.empty()) return failure(400, "password is missing");
    if (store_.userByAccount(info.account_)) {
        return failure(409, "account " + info.account_ + " exists");
    }
    std::int64_t deptId = numberMember(*body, "dept_id").value_or(0);
    std::optional<DepartmentRow> dept = store_.department(deptId);
    // Department 0 means none and needs no record; any other id has to exist.
    if (deptId != 0 && !dept) return failure(400, "no department " + std::to_string(deptId));
    // An id given by the caller must be positive and free. Otherwise the highest one in use is
    // looked up over all users and one is added: with 3 and 7 taken the next is 7 + 1 = 8, and the
    // first user of an empty store gets 1. Lookup and write happen in one run on the core thread,
    // so two creations cannot pick the same id.
    if (std::optional<std::int64_t> staffId = numberMember(*body, "staff_id")) {
        if (*staffId <= 0) return failure(400, "staff_id must be positive");
        if (store_.userByStaffId(*staffId)) {
            return failure(409, "staff id " + std::to_string(*staffId) + " is taken");
        }
        info.staffID_ = *staffId;
    } else {
        std::int64_t highest = 0;
        for (const UserRow& row : store_.allUsers()) highest = std::max(highest, row.staffId);
        info.staffID_ = highest + 1;
    }
    // The department is kept twice, as text in the record and as a number in the row. Both come
    // from deptId and have to stay equal.
    info.deptID_ = std::to_string(deptId);
    if (dept) {
        info.deptNameEn_ = dept->name;
        info.deptNameCn_ = dept->fullName;
    }
    std::int64_t now = nowMs();
    // The record's time text and the row's modified come from the same reading of the clock. All
    // fields of info must be set before recordText below, which turns it into the text that is
    // stored.
    info.modifyTime_ = formatTimeStamp(now);
    UserRow row{info.staffID_, info.account_, info.name_, deptId, recordText(info), now};
    store_.putUser(row, call.prepared.passwordHash);
    // Read back from the store so that the answer shows what was stored and not what was asked
    // for.
    return jsonAnswer(201, userJson(*store_.userByAccount(info.account_), true));
}

HttpResponse AdminApi::updateUser(Call& call) {
    HttpResponse failed;
    const JsonUnit* body = call.body(failed);
    if (body == nullptr) return failed;
    std::optional<UserRow> user = store_.userByAccount(call.name());
    if (!user) return failure(404, "no account " + call.name());
    // Refused with an error instead of being ignored, so a caller does not take the change as
    // made. A member that is present but null passes, as an absent one does.
    for (const char* fixed : {"account", "staff_id", "password"}) {
        if (!(*body)[fixed].isNull()) {
            return failure(400, std::string(fixed) + " cannot be changed here");
        }
    }
    immessage::UserInfo before = userInfoOf(*user);
    immessage::UserInfo info = before;
    immessage::fields::readObject(info, *body);
    // Whatever readObject took from the body, these two keep their stored values: the row is found
    // by them, and the check above looks only at three member names.
    info.account_ = before.account_;
    info.staffID_ = before.staffID_;
    if (info.name_.empty() || info.name_.size() > kLongestName) {
        return failure(400, "name must be 1-256 bytes");
    }
    std::int64_t deptId = user->deptId;
    // Without a dept_id the user stays where it is. With 0 it leaves its department: the record's
    // id becomes "0" and both department names are emptied, so no old name is left beside it.
    if (std::optional<std::int64_t> asked = numberMember(*body, "dept_id")) {
        std::optional<DepartmentRow> dept = store_.department(*asked);
        if (*asked != 0 && !dept) return failure(400, "no department " + std::to_string(*asked));
        deptId = *asked;
        info.deptID_ = std::to_string(deptId);
        info.deptNameEn_ = dept ? dept->name : std::string();
        info.deptNameCn_ = dept ? dept->fullName : std::string();
    }
    // Stored and told as the user's own change is: to its friends and to
    // its sessions.
    Session acting = actingAs(user->account);
    RequestContext context(store_, sessions_, config_, acting, 0);
    storeOwnRecord(context, info);
    // The department number in the row is written separately from the record. The row is fetched
    // again because user was read before storeOwnRecord; writing that copy would bring the old
    // record back.
    if (deptId != user->deptId) {
        UserRow moved = *store_.userByAccount(user->account);
        moved.deptId = deptId;
        store_.putUser(moved, "");
    }
    return jsonAnswer(200, userJson(*store_.userByAccount(user->account), true));
}

// The count covers this node alone, as the bus call returns none to add; that is why the answers
// name it sessions_ended_here. Without a bus only the local sessions are ended.
int AdminApi::endEverywhere(const std::string& account, const std::string& why) {
    if (NodeBus* bus = sessions_.bus()) bus->endSessions(account, why);
    return endSessionsByAdministrator(sessions_, hooks_, account, why);
}

HttpResponse AdminApi::disableUser(Call& call) {
    // The flag is stored before the sessions end, so a client that connects again at once meets an
    // account that is already disabled.
    if (!store_.setUserDisabled(call.name(), true)) {
        return failure(404, "no account " + call.name());
    }
    JsonUnit out = userJson(*store_.userByAccount(call.name()), false);
    out["sessions_ended_here"] << endEverywhere(call.name(), "the account was disabled");
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::enableUser(Call& call) {
    if (!store_.setUserDisabled(call.name(), false)) {
        return failure(404, "no account " + call.name());
    }
    return jsonAnswer(200, userJson(*store_.userByAccount(call.name()), false));
}

HttpResponse AdminApi::resetPassword(Call& call) {
    if (call.prepared.passwordHash.empty()) return failure(400, "password is missing");
    if (!store_.setPasswordHash(call.name(), call.prepared.passwordHash)) {
        return failure(404, "no account " + call.name());
    }
    // Comes before the sessions are ended: a client cut off below should not find its old login
    // token still in place when it returns.
    revokeLoginToken(store_, call.name());
    JsonUnit out = userJson(*store_.userByAccount(call.name()), false);
    out["sessions_ended_here"] << endEverywhere(call.name(), "the password was reset");
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::deleteUser(Call& call) {
    if (!store_.userByAccount(call.name())) return failure(404, "no account " + call.name());
    // An owner's account cannot go while groups still name it: with 2 groups the answer is a 409
    // that gives the number, and nothing has been changed.
    if (int owned = store_.groupsOwnedBy(call.name()); owned > 0) {
        return failure(409, call.name() + " owns " + std::to_string(owned) +
                                " groups: hand them over or dismiss them first");
    }
    store_.deleteUser(call.name());
    JsonUnit out;
    out["deleted"] << call.name();
    out["sessions_ended_here"] << endEverywhere(call.name(), "the account was deleted");
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::listDepartments(Call&) {
    JsonUnit out;
    ctk::json::JsonArray list = out["departments"].arrayValue();
    for (const DepartmentRow& dept : store_.allDepartments()) {
        // Asks the store for a count once per department, so the cost grows with the number of
        // departments.
        list.add(departmentJson(dept, store_.addressBookSize(dept.id, "")));
    }
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::createDepartment(Call& call) {
    HttpResponse failed;
    const JsonUnit* body = call.body(failed);
    if (body == nullptr) return failed;
    std::string name = textMember(*body, "name").value_or("");
    call.outcome.target = name;
    if (name.empty() || name.size() > kLongestName) {
        return failure(400, "name must be 1-256 bytes");
    }
    std::int64_t parentId = numberMember(*body, "parent_id").value_or(0);
    std::optional<DepartmentRow> parent = store_.department(parentId);
    if (parentId != 0 && !parent) return failure(400, "no department " + std::to_string(parentId));
    std::int64_t id = 0;
    // The same rule as for staff ids: a given id must be positive and free, otherwise the highest
    // plus one. The first department gets 1, which leaves 0 free to mean "no parent".
    if (std::optional<std::int64_t> asked = numberMember(*body, "id")) {
        if (*asked <= 0) return failure(400, "id must be positive");
        if (store_.department(*asked)) {
            return failure(409, "department " + std::to_string(*asked) + " exists");
        }
        id = *asked;
    } else {
        for (const DepartmentRow& dept : store_.allDepartments()) id = std::max(id, dept.id);
        ++id;
    }
    // Level and full name are derived from the parent once and stored. Under a parent of level 1
    // called "Sales/North", a new "Shops" gets level 2 and "Sales/North/Shops"; without a parent
    // it is level 0 and just "Shops".
    DepartmentRow dept{id, parentId, parent ? parent->level + 1 : 0, name,
                       parent ? parent->fullName + "/" + name : name};
    store_.putDepartment(dept);
    return jsonAnswer(201, departmentJson(dept, 0));
}

HttpResponse AdminApi::renameDepartment(Call& call) {
    HttpResponse failed;
    const JsonUnit* body = call.body(failed);
    if (body == nullptr) return failed;
    std::int64_t id = 0;
    std::from_chars(call.name().data(), call.name().data() + call.name().size(), id);
    std::optional<DepartmentRow> dept = store_.department(id);
    if (!dept) return failure(404, "no department " + call.name());
    std::string name = textMember(*body, "name").value_or("");
    if (name.empty() || name.size() > kLongestName) {
        return failure(400, "name must be 1-256 bytes");
    }
    std::optional<DepartmentRow> parent = store_.department(dept->parentId);
    dept->name = name;
    dept->fullName = parent ? parent->fullName + "/" + name : name;
    store_.putDepartment(*dept);
    // The departments under it carry its name in theirs.
    std::vector<DepartmentRow> below{*dept};
    // Goes down level by level, with below as both queue and result. It grows inside the loop, so
    // it is read by index: a reference into it could dangle after push_back. Each parent is done
    // before its children, so renaming "Sales" to "Trade" gives "Trade/North" first and then
    // "Trade/North/Shops" from it.
    for (std::size_t i = 0; i < below.size(); ++i) {
        for (DepartmentRow child : store_.childDepartments(below[i].id)) {
            child.fullName = below[i].fullName + "/" + child.name;
            store_.putDepartment(child);
            below.push_back(child);
        }
    }
    return jsonAnswer(200, departmentJson(*dept, store_.addressBookSize(id, "")));
}

HttpResponse AdminApi::deleteDepartment(Call& call) {
    std::int64_t id = 0;
    std::from_chars(call.name().data(), call.name().data() + call.name().size(), id);
    if (!store_.department(id)) return failure(404, "no department " + call.name());
    // Both refusals come before the deletion, so no user or department is left pointing at an id
    // that is gone.
    if (int users = store_.addressBookSize(id, ""); users > 0) {
        return failure(409, "department " + call.name() + " has " + std::to_string(users) +
                                " users: move them first");
    }
    if (!store_.childDepartments(id).empty()) {
        return failure(409, "department " + call.name() + " has departments under it");
    }
    store_.deleteDepartment(id);
    JsonUnit out;
    out["deleted"] << static_cast<long long>(id);
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::listSessions(Call& call) {
    auto only = call.request.query.find("account");
    // An exact comparison, used for local and remote sessions alike; without the parameter every
    // account passes.
    auto wanted = [&](const std::string& account) {
        return only == call.request.query.end() || only->second == account;
    };
    JsonUnit out;
    ctk::json::JsonArray list = out["sessions"].arrayValue();
    auto add = [&list](const std::string& node, const std::string& account,
                       const std::string& address, std::int64_t since, std::int32_t clientType) {
        JsonUnit entry = list.addNew();
        entry["account"] << account;
        entry["node"] << node;
        entry["address"] << address;
        entry["login_time"] << static_cast<long long>(since);
        entry["client_type"] << clientType;
    };
    for (const auto& session : sessions_.all()) {
        // Connections that have not logged in are left out, as they have no account to list yet.
        if (session->loggedIn() && wanted(session->account)) {
            add(config_.node, session->account, session->address, session->loginMs,
                session->clientType);
        }
    }
    bool complete = true;
    if (NodeBus* bus = sessions_.bus()) {
        std::vector<ClusterSession> remote;
        // Becomes false when the bus cannot vouch for the whole list; the sessions it did return
        // are still listed. Without a bus this node is all there is and the list is complete.
        complete = bus->remoteSessions(remote);
        for (const ClusterSession& session : remote) {
            if (wanted(session.account)) {
                add(session.node, session.account, session.address, session.sinceMs,
                    session.clientType);
            }
        }
    }
    out["complete"] << complete;
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::kickAccount(Call& call) {
    if (!store_.userByAccount(call.name())) return failure(404, "no account " + call.name());
    JsonUnit out;
    out["account"] << call.name();
    // Sets no flag on the account, unlike disableUser, so its user may sign in again afterwards.
    out["sessions_ended_here"] << endEverywhere(call.name(), "ended by an administrator");
    return jsonAnswer(200, out);
}

HttpResponse AdminApi::showServer(Call&) {
    ServerFigures figures = figures_();
    JsonUnit out;
    out["version"] << serverVersion();
    out["node"] << config_.node;
    // Counted from the construction of this object on the steady clock, so setting the system time
    // does not disturb it.
    out["uptime_s"] << static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::steady_clock::now() - started_)
                                                  .count());
    out["database"] << displayLocation(config_.database);
    std::vector<std::string> nodes;
    bool reachable = true;
    // Without a bus the list of nodes stays empty and bus_reachable stays true: false means that a
    // bus is in use and did not answer.
    if (NodeBus* bus = sessions_.bus()) reachable = bus->liveNodes(nodes);
    ctk::json::JsonArray list = out["nodes"].arrayValue();
    for (const std::string& node : nodes) list.addNew() << node;
    out["bus_reachable"] << reachable;
    out["sessions_here"] << static_cast<unsigned long long>(figures.sessionsHere);
    out["chats_received_total"] << static_cast<unsigned long long>(figures.chatsReceived);
    JsonUnit settings = out["settings"];
    for (const SettingInForce& setting : settingsInForce(config_)) {
        if (setting.isNumber) {
            settings[setting.name] << static_cast<long long>(setting.number);
        } else {
            settings[setting.name] << setting.text;
        }
    }
    return jsonAnswer(200, out);
}

}  // namespace imserver
