// A server on a SQLite file whose disk fills up: a change that does not fit
// is answered with an error code while reads go on, the server starts again
// after the episode (also on the still full disk, after a remount), and it
// takes changes again once there is room. The disk is a small ext4 image
// mounted through a loop device: the test needs root and skips where the
// machine lets it mount nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "EngineProcesses.h"
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// An 8 MiB ext4 file system of 1 KiB blocks, mounted while the object lives.
class SmallDisk {
  public:
    SmallDisk() : image_(dir_.path() / "disk.img"), mount_(dir_.path() / "mnt") {
        std::filesystem::create_directories(mount_);
        mounted_ = run("truncate -s 8M " + image_.string()) &&
                   run("mkfs.ext4 -q -F -b 1024 " + image_.string()) && mount();
    }
    ~SmallDisk() {
        if (mounted_) run("umount " + mount_.string());
    }
    bool mounted() const { return mounted_; }
    std::filesystem::path path(const std::string& name) const { return mount_ / name; }

    // Writes a file until the disk is full.
    void fill() {
        int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(64 * 1024, 'x');
        for (std::size_t size = block.size(); size >= 1;) {
            if (::write(fd, block.data(), size) < 0) size /= 2;
        }
        ::fsync(fd);
        ::close(fd);
    }
    void makeRoom() { std::filesystem::remove(path("filler")); }
    bool remount() { return run("umount " + mount_.string()) && mount(); }

  private:
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    bool mount() { return run("mount -o loop " + image_.string() + " " + mount_.string()); }

    TempDir dir_;
    std::filesystem::path image_;
    std::filesystem::path mount_;
    bool mounted_ = false;
};

TEST(DiskFault, AFullDiskRefusesChangesWithACodeServesReadsAndLetsTheServerStartAgain) {
    if (testsOnPostgresql()) GTEST_SKIP() << "the disk of a SQLite file";
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "this machine mounts no loop device here";
    TempDir dir;
    std::string seed = (dir.path() / "seed.json").string();
    std::ofstream(seed) << kSeed;
    std::string database = disk.path("im.db").string();
    {
        ServerNode server(database, "", "", seed);
        Client alice(server.port());
        alice.loginOk("alice", "alice-pw");
        ASSERT_EQ(chatReceipt(alice, "bob", "kept"), 0);

        disk.fill();
        EXPECT_EQ(chatReceipt(alice, "bob", "no room"), code(ErrorCode::StoreFailure));
        bool answered = false;
        EXPECT_EQ(historyTexts(alice, "bob", &answered), std::vector<std::string>{"kept"});
        EXPECT_TRUE(answered);
        EXPECT_EQ(chatReceipt(alice, "bob", "still no room"), code(ErrorCode::StoreFailure));
        EXPECT_TRUE(alice.open());
    }
    // Started again on the full disk after a remount: it comes up, and a
    // login (which writes its token) is told why it failed.
    ASSERT_TRUE(disk.remount());
    {
        ServerNode server(database, "", "", "");
        Client alice(server.port());
        LoginAck refused = alice.login("alice", "alice-pw");
        EXPECT_FALSE(refused.result_);
        EXPECT_EQ(refused.errorCode_, code(ErrorCode::StoreFailure));
        EXPECT_EQ(refused.loginResult_, kLoginRefused);
        EXPECT_EQ(refused.retryAfter_, 1);  // a wait: a reconnecting client tries again

        disk.makeRoom();
        Client again(server.port());
        again.loginOk("alice", "alice-pw");
        bool answered = false;
        EXPECT_EQ(historyTexts(again, "bob", &answered), std::vector<std::string>{"kept"});
        EXPECT_EQ(chatReceipt(again, "bob", "room again"), 0);
    }
}

}  // namespace
}  // namespace imserver::test
