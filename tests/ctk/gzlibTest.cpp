// gzip interoperability with the gzip program, and refusal of bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ctk/gzlib.h"
#include "readFile.h"

namespace {

namespace fs = std::filesystem;

// Buffers from comp and uncomp are released with std::free, so a plain unique_ptr, which uses
// delete, would not match.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ctk_gzlib_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, hence the writable data(). If it fails,
        // path_ stays empty and the destructor removes nothing.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    fs::path file(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a command reads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

using testsupport::readFile;

// True only for a zero status from the shell; for a pipeline that is the status of its last
// command.
bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Repetitive lines, so that compression shortens them, each with a three-byte UTF-8 character to
// bring in bytes above 127.
std::string sampleText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " \xe4\xb8\xad\n";
    return text;
}

TEST(Gzlib, CompressedTextIsReadByGzip) {
    TempDir dir;
    const std::string text = sampleText();
    char* out = nullptr;
    // The length goes both ways: the size of the input before the call, the size of the output
    // after it.
    int length = int(text.size());
    ASSERT_TRUE(ctk::gzlib::comp(text.c_str(), &out, &length));
    Buffer owned(out);
    ASSERT_GT(length, 0);
    EXPECT_LT(std::size_t(length), text.size());
    writeFile(dir.file("a.gz"), std::string(out, std::size_t(length)));
    ASSERT_TRUE(run("gzip -dc " + dir.file("a.gz").string() + " > " + dir.file("a").string()));
    EXPECT_EQ(readFile(dir.file("a")), text);
}

// Length 0 makes comp look for the end itself, so only the five bytes before the embedded zero are
// packed. The compressed size it stores in length then serves as the input size for uncomp.
TEST(Gzlib, LengthZeroCompressesUpToTheZeroByte) {
    char* out = nullptr;
    int length = 0;
    ASSERT_TRUE(ctk::gzlib::comp("hello\0ignored", &out, &length));
    Buffer owned(out);
    char* back = nullptr;
    ASSERT_TRUE(ctk::gzlib::uncomp(out, &back, &length));
    Buffer ownedBack(back);
    EXPECT_EQ(std::string(back, std::size_t(length)), "hello");
}

TEST(Gzlib, GzipOutputIsRead) {
    TempDir dir;
    const std::string text = sampleText();
    writeFile(dir.file("b"), text);
    ASSERT_TRUE(run("gzip -c " + dir.file("b").string() + " > " + dir.file("b.gz").string()));
    // Two members in one file, as `cat x.gz y.gz` makes them.
    ASSERT_TRUE(run("gzip -c " + dir.file("b").string() + " >> " + dir.file("b.gz").string()));
    const std::string packed = readFile(dir.file("b.gz"));
    char* out = nullptr;
    int length = int(packed.size());
    ASSERT_TRUE(ctk::gzlib::uncomp(packed.data(), &out, &length));
    Buffer owned(out);
    // Both members are unpacked and joined; a reader that stopped after the first would give half
    // of this.
    ASSERT_EQ(std::size_t(length), 2 * text.size());
    EXPECT_EQ(std::string(out, std::size_t(length)), text + text);
    EXPECT_EQ(out[length], '\0');
}

TEST(Gzlib, RefusesBadInput) {
    char* good = nullptr;
    int goodLength = 0;
    ASSERT_TRUE(ctk::gzlib::comp("some text that compresses", &good, &goodLength));
    Buffer owned(good);
    const std::string packed(good, std::size_t(goodLength));
    std::string corrupt = packed;
    // A gzip member ends in eight bytes, four of CRC and then four of length, so the sixth byte
    // from the end lies in the CRC.
    corrupt[corrupt.size() - 6] ^= 0x55;  // breaks the CRC
    std::string badHeader = packed;
    badHeader[0] = 'x';

    struct Row {
        const char* name;
        std::string data;
    };
    const Row rows[] = {
        {"truncated", packed.substr(0, packed.size() / 2)}, {"bad checksum", corrupt},
        {"not compressed", "plain text, not gzip"},         {"bad header", badHeader},
        {"trailing garbage", packed + "garbage"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A non-null marker that is never dereferenced: finding null afterwards proves that the
        // refusal reset the pointer.
        char* out = reinterpret_cast<char*>(1);
        int length = int(row.data.size());
        EXPECT_FALSE(ctk::gzlib::uncomp(row.data.data(), &out, &length));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0);
    }
    char* out = nullptr;
    int length = 0;
    // Unlike comp, uncomp does not take 0 to mean "find the end": compressed data may hold zero
    // bytes anywhere.
    EXPECT_FALSE(ctk::gzlib::uncomp(packed.data(), &out, &length));  // no length
    EXPECT_FALSE(ctk::gzlib::uncomp(nullptr, &out, &length));
    EXPECT_FALSE(ctk::gzlib::comp(nullptr, &out, &length));
    EXPECT_FALSE(ctk::gzlib::comp("x", &out, nullptr));
}

TEST(Gzlib, RefusesDecompressionBombs) {
    // 30 members of 10 MiB of zero bytes each: 300 MiB from under 2 MB.
    TempDir dir;
    ASSERT_TRUE(run("head -c 10485760 /dev/zero | gzip -1 -c > " + dir.file("z.gz").string()));
    const std::string member = readFile(dir.file("z.gz"));
    std::string bomb;
    for (int i = 0; i < 30; ++i) bomb += member;
    // Guards the point of the test: the input has to stay small while its output would be 30 * 10
    // MiB.
    ASSERT_LT(bomb.size(), std::size_t(2) << 20);
    char* out = nullptr;
    int length = int(bomb.size());
    EXPECT_FALSE(ctk::gzlib::uncomp(bomb.data(), &out, &length));
    EXPECT_EQ(out, nullptr);
    // The same members below the limit are accepted.
    length = int(member.size() * 2);
    // Reads only the first two members of the same buffer, 20 MiB unpacked, so it is the total
    // output and not the kind of data that was refused above.
    ASSERT_TRUE(ctk::gzlib::uncomp(bomb.data(), &out, &length));
    Buffer owned(out);
    EXPECT_EQ(length, 2 * 10485760);
}

}  // namespace
