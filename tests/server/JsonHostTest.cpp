// Two hosts, each a separate process loading the qal_im_json library (the
// imhost program), chat through the server with the library's JSON
// interface; notifications arrive on both sides.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "ServerFixture.h"
#include "ctk/json.h"

namespace imserver::test {
namespace {

// Starts from the running test program's own location, not the working directory, so the tests can
// be started from anywhere. It relies on Linux's /proc.
std::filesystem::path hostProgram() {
    // build/<dir>/tests/server_tests -> build/<dir>/im/server/imhost
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "im" / "server" / "imhost";
}

// One imhost process with its standard input and output on pipes.
class Host {
  public:
    // Makes two pipes and forks. The child takes the read end of the first as standard input and
    // the write end of the second as standard output; the parent keeps the opposite ends. If a
    // pipe cannot be made, pid_ and both descriptors stay -1 and the other methods pass over them.
    Host() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::string program = hostProgram().string();
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit leaves without running the exit handlers or
            // flushing the buffers that the child got as copies from the test program.
            _exit(127);
        }
        close(in[0]);
        // The parent must give up its copy of the write end: while it was open, read in readLines
        // would not report the end of output after the process died, and joining reader_ would
        // hang.
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        // Started last, when output_ is set and the mutex and queue that the thread uses already
        // exist.
        reader_ = std::thread([this] { readLines(); });
    }

    // Asks the process to quit, allows it about 2 s (200 polls of 10 ms), then kills it. The
    // reader is joined only once the process is gone, since that is what ends its loop.
    ~Host() {
        if (pid_ > 0) say("quit");
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // If the loop above already collected the process, this call returns -1 and not 0, so
            // a process id that is no longer ours is not killed.
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (reader_.joinable()) reader_.join();
        // Closed after the join, so the descriptor is not taken away while the reader thread still
        // uses it.
        if (output_ >= 0) close(output_);
    }

    // Ends the process at once (SIGKILL), as a crash or a power cut would.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        // Tells the destructor that the process has been collected, so that it neither says quit
        // nor waits again.
        pid_ = -1;
        if (input_ >= 0) close(input_);
        // From here on say does nothing, rather than writing to a closed descriptor.
        input_ = -1;
        // The join lets the reader drain what the process had written to the pipe before it died.
        // After kill returns, lines_ is therefore complete and linesStartingWith can still be
        // asked for it.
        if (reader_.joinable()) reader_.join();
    }

    // Every line printed so far that starts with prefix (left in place).
    std::vector<std::string> linesStartingWith(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> found;
        for (const std::string& line : lines_) {
            // rfind with position 0 compares at the start of the line only and does not search the
            // rest.
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        }
        return found;
    }

    // The newline ends the command, so line must not contain one itself.
    void say(const std::string& line) {
        std::string text = line + "\n";
        if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) {
            ADD_FAILURE() << "imhost is gone";
        }
    }

    // The first line from now on that starts with prefix (taken out).
    std::string waitLine(const std::string& prefix) {
        // A unique_lock, because wait_for has to release the mutex while it sleeps; otherwise
        // readLines could never add the awaited line.
        std::unique_lock<std::mutex> lock(mutex_);
        std::string found;
        // The condition is checked before the first sleep, so a line that arrived before the call
        // is found too. Lines that do not match stay queued, which lets a test wait for events in
        // another order than they were printed.
        arrived_.wait_for(lock, kPatience, [&] {
            for (auto it = lines_.begin(); it != lines_.end(); ++it) {
                if (it->rfind(prefix, 0) == 0) {
                    // Copied before the erase, which makes the iterator invalid.
                    found = *it;
                    lines_.erase(it);
                    return true;
                }
            }
            return false;
        });
        // Running out of kPatience marks the test as failed but does not stop it; the caller gets
        // an empty string.
        if (found.empty()) ADD_FAILURE() << "imhost printed no line starting with " << prefix;
        return found;
    }

    // The next text the library handed out whose "description" is name, parsed.
    ctk::json::JsonUnit waitText(const std::string& description) {
        // Matches the raw text, so "description" must be the first key, with no spaces around it.
        // The closing quote keeps a name from matching a longer one that begins with it.
        std::string line = waitLine("OUT {\"description\":\"" + description + "\"");
        if (line.empty()) return ctk::json::JsonUnit();
        // Skips the four characters of "OUT " to reach the JSON.
        ctk::json::JsonInputStream parsed(line.c_str() + 4);
        ctk::json::JsonUnit copy;
        copy = parsed.unit();
        return copy;
    }

    // Sends each command only after the answer to the one before. A failed assertion returns from
    // this helper alone; the calling test goes on, already marked as failed.
    void connectAndLogin(std::uint16_t port, const std::string& account) {
        waitLine("READY");
        say("connect 127.0.0.1 " + std::to_string(port));
        // Waits for the bare word and then compares the whole line, so a refused connection shows
        // its code at once instead of running into the timeout.
        ASSERT_EQ(waitLine("CONNECT"), "CONNECT 0");
        say("login " + account + " " + passwordOf(account));
        ASSERT_EQ(waitLine("LOGIN"), "LOGIN 0");
    }

  private:
    // Runs on reader_ until the output ends or read fails. A read may stop anywhere, so pending
    // keeps the unfinished part: "LOGIN 0\nOU" followed by "T {}\n" yields "LOGIN 0" and then "OUT
    // {}". A last piece without a newline is not queued, so a line cut short by a kill does not
    // count as printed.
    void readLines() {
        std::string pending;
        char buffer[4096];
        ssize_t size;
        while ((size = read(output_, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, std::size_t(size));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                arrived_.notify_all();
            }
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::thread reader_;
    // Guards lines_, which the reader thread fills while the test's thread searches it and takes
    // lines out.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> lines_;
};

// Lets the tests compare numbers and strings alike, as text.
std::string text(const ctk::json::JsonUnit& unit) {
    std::string out;
    unit >> out;
    return out;
}

TEST(ServerWithJsonHosts, TwoHostsChatReadWithdrawAndQueryHistory) {
    // Checked first because a missing program would otherwise show only as a timeout while waiting
    // for READY.
    ASSERT_TRUE(std::filesystem::exists(hostProgram()))
        << hostProgram() << " is missing: build the imhost target";
    auto server = startServer(":memory:");
    Host alice;
    Host bob;
    alice.connectAndLogin(server->port(), "alice");
    bob.connectAndLogin(server->port(), "bob");

    // The pieces of the literal join into one line, as say requires. The sno is the caller's own
    // number and comes back in the response, checked below.
    alice.say(R"(json {"cmd":23,"sno":11,"param":{"chat_type":0,"source_flag":0,"content_type":0,)"
              R"("origin":"alice","target":"bob","group_id":"","content":"hello bob",)"
              R"("display_name":"Alice","media_type":0}})");
    ctk::json::JsonUnit response = alice.waitText("qal_im_sendim");
    EXPECT_EQ(text(response["result"]), "0");
    EXPECT_EQ(text(response["sno"]), "11");
    ctk::json::JsonUnit sent = alice.waitText("IM_E_EVENT_IM_MSG_SENDACK_NOTIFY");
    // The server's id for the chat. Bob must receive the same one, and the read report and the
    // withdrawal below name the chat by it.
    std::string id = text(sent["param"]["server_chat_id"]);
    EXPECT_NE(id, "0");
    ctk::json::JsonUnit received = bob.waitText("IM_E_EVENT_IM_CODECHAT_NOTIFY");
    EXPECT_EQ(text(received["param"]["chat_info"]["content"]), "hello bob");
    EXPECT_EQ(text(received["param"]["chat_info"]["origin"]), "alice");
    EXPECT_EQ(text(received["param"]["chat_info"]["server_chat_id"]), id);

    bob.say(R"(json {"cmd":23,"sno":12,"param":{"chat_type":0,"source_flag":0,"content_type":0,)"
            R"("origin":"bob","target":"alice","group_id":"","content":"hi alice",)"
            R"("display_name":"Bob","media_type":0}})");
    EXPECT_EQ(
        text(alice.waitText("IM_E_EVENT_IM_CODECHAT_NOTIFY")["param"]["chat_info"]["content"]),
        "hi alice");

    bob.say(R"(json {"cmd":24,"sno":13,"param":{"message_list":[{"str_msgid":")" + id +
            R"(","sender":"alice","msg_type":0}]}})");
    EXPECT_EQ(text(bob.waitText("qal_im_setmessageread")["result"]), "0");
    ctk::json::JsonUnit read = alice.waitText("IM_E_EVENT_IM_MSG_READ_NOTIFY");
    EXPECT_EQ(text(read["param"]["account"]), "bob");

    alice.say(R"(json {"cmd":83,"sno":14,"param":{"origin":"alice","origin_name":"Alice",)"
              R"("target":"bob","msg_type":0,"is_lastmsg":false,"group_name":"",)"
              R"("message_list":[{"str_msgid":")" +
              id + R"("}]}})");
    EXPECT_EQ(text(alice.waitText("IM_E_EVENT_IM_WITHDRAWIM_RESULT")["param"]["result_code"]), "0");
    ctk::json::JsonUnit withdrawn = bob.waitText("IM_E_EVENT_IM_WITHDRAWIM_NOTIFY");
    EXPECT_EQ(text(withdrawn["param"]["origin"]), "alice");

    // Two chats were sent and one withdrawn. The count of 10 leaves room for both, so the single
    // entry expected below cannot come from the limit.
    alice.say(R"(json {"cmd":25,"sno":15,"param":{"sender":"bob","operation_type":0,)"
              R"("msg_type":0,"str_msgid":"0","count":10}})");
    ctk::json::JsonUnit history = alice.waitText("qal_im_queryHistoryMessage");
    EXPECT_EQ(text(history["result"]), "0");
    ctk::json::JsonArray chats = history["param"]["chat_info_list"].arrayValue();
    // Both assertions are fatal, so at(0) is not reached with a missing or empty list.
    ASSERT_TRUE(chats);
    ASSERT_EQ(chats.size(), 1u);  // the withdrawn message is gone
    EXPECT_EQ(text(chats.at(0)["content"]), "hi alice");

    // Bob logs in again from a third host: the second host is kicked out.
    Host bobAgain;
    bobAgain.connectAndLogin(server->port(), "bob");
    // The result is not needed: waitText itself fails the test if the notice does not come.
    bob.waitText("IM_E_EVENT_IM_KICKOUT_NOTIFY");
}

TEST(ServerWithJsonHosts, FixedGroupChatAndFilesThroughTheLibrary) {
    ASSERT_TRUE(std::filesystem::exists(hostProgram()))
        << hostProgram() << " is missing: build the imhost target";
    auto server = startServer(":memory:");
    Host alice;
    Host bob;
    alice.connectAndLogin(server->port(), "alice");
    bob.connectAndLogin(server->port(), "bob");

    alice.say(R"(json {"cmd":29,"sno":21,"param":{"id":"","name":"Launch","capacity":20,)"
              R"("manifesto":"ship it","desc":"","owner":"alice","auto_join_flag":0}})");
    ctk::json::JsonUnit created = alice.waitText("qal_im_addfixedgroup");
    EXPECT_EQ(text(created["result"]), "0");
    // The request left the id empty and the answer supplies it. The later commands are built
    // around this id, hence the fatal check.
    std::string group = text(created["param"]["id"]);
    ASSERT_FALSE(group.empty());

    alice.say(R"(json {"cmd":32,"sno":22,"param":{"group_id":")" + group +
              R"(","accounts":"bob","group_name":"Launch","display_name":"Alice"}})");
    // Waiting for this notice also makes sure that Bob is in the group before Alice writes to it.
    ctk::json::JsonUnit added = bob.waitText("IM_E_EVENT_FIXEDGROUP_WASADDEDTOGROUP_NOTIFY");
    EXPECT_EQ(text(added["param"]["group_id"]), group);
    EXPECT_EQ(text(added["param"]["group_info"]["name"]), "Launch");
    alice.waitText("IM_E_EVENT_FIXEDGROUP_MEMADD_NOTIFY");

    // A group chat fills group_id and leaves target empty, the reverse of the direct chats in the
    // test above.
    alice.say(R"(json {"cmd":23,"sno":23,"param":{"chat_type":2,"source_flag":0,"content_type":0,)"
              R"("origin":"alice","target":"","group_id":")" +
              group + R"(","content":"to the group","display_name":"Alice","media_type":0}})");
    ctk::json::JsonUnit chat = bob.waitText("IM_E_EVENT_IM_CODECHAT_NOTIFY");
    EXPECT_EQ(text(chat["param"]["chat_info"]["group_id"]), group);
    EXPECT_EQ(text(chat["param"]["chat_info"]["content"]), "to the group");

    // An upload takes two steps: announcing the name and size yields a preliminary id, and the
    // report of the result must carry that id. No file contents are sent here, only the name, size
    // and address.
    bob.say(R"(json {"cmd":67,"sno":24,"param":{"group_id":")" + group +
            R"(","file_name":"spec.pdf","file_size":2048}})");
    std::string preId = text(bob.waitText("qal_im_groupfile_pre_upload")["param"]["pre_file_id"]);
    ASSERT_FALSE(preId.empty());
    bob.say(
        R"(json {"cmd":68,"sno":25,"param":{"group_id":")" + group +
        R"(","file_name":"spec.pdf","prefile_id":")" + preId +
        R"(","upload_user_account":"bob","file_size":2048,"file_url":"https://f/spec.pdf","result":true}})");
    EXPECT_EQ(text(bob.waitText("qal_im_groupfile_report_upload_result")["result"]), "0");
    EXPECT_EQ(
        text(alice.waitText("IM_E_EVENT_IM_GROUPFILE_NOTIFY")["param"]["file_info"]["file_name"]),
        "spec.pdf");
    alice.say(R"(json {"cmd":71,"sno":26,"param":{"query_key":"","group_id":")" + group +
              R"(","query_type":0,"offset":0,"count":10}})");
    ctk::json::JsonUnit listing = alice.waitText("qal_im_groupfile_query");
    EXPECT_EQ(text(listing["param"]["record_amount"]), "1");

    alice.say(R"(json {"cmd":31,"sno":27,"param":{"id":")" + group + R"("}})");
    EXPECT_EQ(text(alice.waitText("qal_im_delfixedgroup")["result"]), "0");
    EXPECT_EQ(text(bob.waitText("IM_E_EVENT_FIXEDGROUP_DISMISS_NOTIFY")["param"]["group_id"]),
              group);
}

// The contents of the chats a host printed (live and in chat lists).
std::vector<std::string> chatsPrinted(Host& host) {
    // Keeps duplicates and the order of printing. The lines stay in the host, so each call returns
    // the full list again and not just what is new.
    std::vector<std::string> contents;
    for (const std::string& line : host.linesStartingWith("OUT ")) {
        ctk::json::JsonInputStream parsed(line.c_str() + 4);
        std::string description = text(parsed.unit()["description"]);
        if (description == "IM_E_EVENT_IM_CODECHAT_NOTIFY") {
            immessage::ChatMessageNotify chat;
            chat.readJson(parsed.unit()["param"]);
            contents.push_back(chat.chatInfo_.content_);
        } else if (description == "IM_E_EVENT_IM_CHATLIST_NOTIFY") {
            immessage::ChatListNotify list;
            list.readJson(parsed.unit()["param"]);
            for (const auto& chat : list.chatList_) contents.push_back(chat.content_);
        }
    }
    return contents;
}

// A busy host (it takes a text every 20 ms) is killed with chats it never
// took in the library's queue and sockets: they come again when it starts
// again, and none that it took does.
TEST(ServerWithJsonHosts, ChatsAKilledHostNeverTookComeWhenItStartsAgain) {
    ASSERT_TRUE(std::filesystem::exists(hostProgram()))
        << hostProgram() << " is missing: build the imhost target";
    ServerConfig config;
    // Raised far above the 300 chats sent below, so that the server's rate limit does not
    // interfere with the run.
    config.messageRate = 100000;
    config.messageBurst = 100000;
    auto server = startServer(":memory:", true, config);
    // Held by pointer so that the killed host can be destroyed before its successor starts.
    auto bob = std::make_unique<Host>();
    bob->connectAndLogin(server->port(), "bob");
    bob->say("pace 20");
    // The answer is awaited, so the slow pace is in force before the first chat is sent.
    bob->waitLine("PACE");
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    // At 20 ms each, 300 chats keep the host busy for about 6 s, so many should still be waiting
    // when it is killed.
    constexpr int kChats = 300;
    for (int i = 0; i < kChats; ++i) {
        immessage::SendIMArg arg;
        arg.target_ = "bob";
        arg.content_ = "chat " + std::to_string(i);
        arg.localMsgID_ = arg.content_;
        alice.send(arg);
        // One acknowledgement is awaited per chat, so the server has answered for all 300 before
        // the kill.
        alice.waitFor<immessage::MessageSendAckNotify>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bob->kill();
    // Read after kill, which has drained the output, and before reset, which destroys the lines.
    std::vector<std::string> taken = chatsPrinted(*bob);
    bob.reset();

    Host again;
    again.connectAndLogin(server->port(), "bob");
    std::vector<std::string> later;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Counts chats, not distinct ones, so a repeated chat can end the loop early; the checks below
    // then show both the repeat and the gap.
    while (taken.size() + later.size() < std::size_t(kChats) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Replaces the list instead of adding to it, since chatsPrinted starts from the first line
        // each time.
        later = chatsPrinted(again);
    }
    std::set<std::string> all(taken.begin(), taken.end());
    std::size_t twice = 0;
    // Must come before the insert below, or each later chat would count as a repeat. If chats 0 to
    // 99 were taken and 99 to 298 came later, twice is 1 and all ends with 299 entries, so one
    // repeat and one loss are reported.
    for (const std::string& content : later) twice += all.count(content);
    all.insert(later.begin(), later.end());
    ::testing::Test::RecordProperty("taken_before_the_kill", int(taken.size()));
    ::testing::Test::RecordProperty("delivered_after_the_kill", int(later.size()));
    // Makes sure the kill left something to deliver; otherwise the two checks below would prove
    // nothing about chats coming again.
    EXPECT_LT(taken.size(), std::size_t(kChats)) << "the host took everything before the kill";
    EXPECT_EQ(all.size(), std::size_t(kChats)) << kChats - all.size() << " chats lost";
    EXPECT_EQ(twice, 0u) << "chats the host took came again";
}

}  // namespace
}  // namespace imserver::test
