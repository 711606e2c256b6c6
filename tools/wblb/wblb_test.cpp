/*
 * Checks the WBLB container code at two levels: by calling its functions directly, and by running
 * the command-line tool in a shell and judging its exit status, error text and output files.
 * Expected payloads come from small byte builders, and the tests that touch the disk each work in
 * a temporary folder of their own that is removed when the test ends. The tool tests prepare and
 * check their files with the same library functions, so they rely on the behaviour that the
 * container and atomic write tests establish.
 */
#include "wblb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "wobblet_config.h"

namespace fs = std::filesystem;
using namespace wobblet::wblb;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The multiplier 131 is odd, so the low byte takes all 256 values before it repeats; the sequence
// starts 7, 138, 13 (2 * 131 + 7 = 269, less 256).
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // literal; path_ then takes its own copy of the result before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "wblb-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct ToolRun {
  int status;
  std::string err;
};

// Runs the command-line tool and captures its exit status and error output.
ToolRun runTool(const std::string& args, const fs::path& errFile) {
  // The shell splits args into words, so callers must quote paths with q. The redirection empties
  // errFile on each run, so one file can serve many runs without old messages showing up.
  std::string cmd = std::string(WBLB_TOOL) + " " + args + " 2>'" + errFile.string() + "'";
  int raw = std::system(cmd.c_str());
  Bytes err = fs::exists(errFile) ? readFile(errFile) : Bytes{};
  // system returns a wait status, not an exit code, so it has to be unpacked; -1 marks a run that
  // did not exit normally and matches none of the statuses the tests expect.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(err.begin(), err.end())};
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST(Container, RoundTripsWithTheFixedLayoutAndAFreshNonce) {
  // Size 0 gives the smallest valid container, 17 + 0 + 16 = 33 bytes; 4099 is just past a 4096
  // boundary, and the last size is 3 MiB.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4099}, std::size_t{3} << 20}) {
    Bytes plain = pattern(size);
    Bytes a = seal(plain);
    Bytes b = seal(plain);
    // This has to be an ASSERT: the iterator arithmetic below would run past the end of a
    // container shorter than 17 bytes.
    ASSERT_EQ(a.size(), kMinSize + size);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "WBLB");
    EXPECT_EQ(a[4], 1);
    // Both containers hold the same payload under the same key, and GCM must not reuse a nonce
    // with one key, so bytes 5 to 16 have to differ between them.
    EXPECT_NE(Bytes(a.begin() + 5, a.begin() + 17), Bytes(b.begin() + 5, b.begin() + 17)) << size;
    EXPECT_TRUE(isContainer(a));
    EXPECT_EQ(open(a), plain) << size;
  }
}

TEST(Container, AlteredOrForeignContainersFailToOpen) {
  Bytes sealed = seal(bytesOf("a character model"));
  // The payload is 17 bytes, so the container is 50. The positions are the first and last nonce
  // byte (5, 16), the first and last ciphertext byte (17, 33) and the last tag byte (49).
  for (std::size_t at : {std::size_t{5}, std::size_t{16}, std::size_t{17}, sealed.size() - 17, sealed.size() - 1}) {
    Bytes bad = sealed;
    bad[at] ^= 0x01;
    EXPECT_THROW(open(bad), ContainerError) << "byte " << at;
  }
  Bytes truncated(sealed.begin(), sealed.end() - 1);
  EXPECT_THROW(open(truncated), ContainerError);
  // One flipped key bit must be enough to fail. The round trip under the changed key then shows
  // that it works as a key, so the failure comes from the mismatch alone.
  Key other = buildKey();
  other[0] ^= 0x80;
  EXPECT_THROW(open(sealed, other), ContainerError);
  EXPECT_EQ(open(seal(bytesOf("x"), other), other), bytesOf("x"));
}

TEST(Container, BytesThatAreNotAContainerComeBackUnchanged) {
  // Magic and version are right, but 32 bytes is one short of kMinSize (33), so only the length
  // check can turn this one down.
  Bytes magic32(32, 0);
  std::copy(kMagic.begin(), kMagic.end(), magic32.begin());
  magic32[4] = 1;
  // A complete container apart from its version byte, so length and magic pass and the version
  // alone decides.
  Bytes version2 = seal(bytesOf("future"));
  version2[4] = 2;
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"part of the magic", bytesOf("WBL")},
      {"a glTF binary", bytesOf("glTF\x02\0\0\0 and so on, long enough to be a container")},
      {"32 bytes starting with the magic", magic32},
      {"another format version", version2},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(isContainer(bytes)) << name;
    EXPECT_EQ(open(bytes), bytes) << name;
  }
}

TEST(Container, KeyIsSixtyFourHexDigits) {
  // The final pair mixes cases, so both must be accepted, and it must land in the last byte: 31
  // zero bytes, then 0xff.
  Key k = parseKey(std::string(62, '0') + "fF");
  EXPECT_EQ(k[31], 0xff);
  EXPECT_EQ(buildKey(), parseKey(wobblet::config::kContainerKeyHex));
  // Empty, one byte short (62 digits), one byte long (66), and the right length with characters
  // that are not hex digits.
  for (const std::string& bad : {std::string(), std::string(62, '0'), std::string(66, '0'), std::string(64, 'g')}) {
    EXPECT_THROW(parseKey(bad), ContainerError) << bad;
  }
}

TEST(AtomicWrite, ReplacesTheFileAndLeavesNothingBehindOnFailure) {
  TempDir dir;
  fs::path target = dir / "out.bin";
  writeFileAtomic(target, bytesOf("first"));
  writeFileAtomic(target, bytesOf("second"));
  EXPECT_EQ(readFile(target), bytesOf("second"));

  // Renaming over a folder fails: the folder stays and no temporary file is left.
  fs::create_directory(dir / "folder");
  EXPECT_THROW(writeFileAtomic(dir / "folder", bytesOf("x")), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_THROW(writeFileAtomic(dir / "missing" / "out.bin", bytesOf("x")), std::runtime_error);
  // Temporary files are written beside their target, so one left over from the failed write onto
  // the folder would be counted here as a third entry. The count also shows that the parent
  // "missing" was not created.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // out.bin and folder
  EXPECT_THROW(readFile(dir / "absent"), std::runtime_error);
  EXPECT_THROW(readFile(dir.path()), std::runtime_error);
}

TEST(Tool, SealsAndOpensFiles) {
  TempDir dir;
  fs::path err = dir / "err.txt";
  Bytes plain = pattern(10000);
  writeFileAtomic(dir / "model.glb", plain);

  ASSERT_EQ(runTool("seal " + q(dir / "model.glb") + " " + q(dir / "model.bin"), err).status, 0);
  Bytes sealed = readFile(dir / "model.bin");
  EXPECT_TRUE(isContainer(sealed));
  // The test opens the tool's output through the library, which works only if both use the same
  // build key.
  EXPECT_EQ(open(sealed), plain);
  ASSERT_EQ(runTool("open " + q(dir / "model.bin") + " " + q(dir / "back.glb"), err).status, 0);
  EXPECT_EQ(readFile(dir / "back.glb"), plain);

  // A plain file opens to a copy of itself, with a note.
  ToolRun copy = runTool("open " + q(dir / "model.glb") + " " + q(dir / "copy.glb"), err);
  EXPECT_EQ(copy.status, 0);
  EXPECT_NE(copy.err.find("not a WBLB container; copied unchanged"), std::string::npos) << copy.err;
  EXPECT_EQ(readFile(dir / "copy.glb"), plain);

  // Opening in place replaces the container with its content.
  ASSERT_EQ(runTool("open " + q(dir / "model.bin") + " " + q(dir / "model.bin"), err).status, 0);
  EXPECT_EQ(readFile(dir / "model.bin"), plain);
}

// Runs each bad call against an output file that already holds "previous" and expects that content
// to survive. Status 1 stands for files that cannot be processed, 2 for a wrong command line.
TEST(Tool, RefusesBadInputWithAMessageAndKeepsTheOutput) {
  TempDir dir;
  fs::path err = dir / "err.txt";
  Bytes sealed = seal(bytesOf("model"));
  // The last byte belongs to the tag, so the header still looks valid and the error appears only
  // when decryption checks the tag.
  sealed.back() ^= 1;
  writeFileAtomic(dir / "damaged.bin", sealed);
  writeFileAtomic(dir / "sealed.bin", seal(bytesOf("model")));
  writeFileAtomic(dir / "plain.glb", bytesOf("glTF model"));
  Bytes future = seal(bytesOf("model"));
  // The library's open hands such bytes back unchanged, but the tool must refuse them rather than
  // copy them as it does a plain file.
  future[4] = 2;
  writeFileAtomic(dir / "future.bin", future);
  writeFileAtomic(dir / "out.glb", bytesOf("previous"));

  struct Case {
    std::string args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"open " + q(dir / "damaged.bin") + " " + q(dir / "out.glb"), 1, "damaged or was sealed with a different key"},
      {"open " + q(dir / "future.bin") + " " + q(dir / "out.glb"), 1, "format version 2; this tool reads version 1"},
      {"open " + q(dir / "absent.bin") + " " + q(dir / "out.glb"), 1, "cannot read"},
      {"seal " + q(dir / "sealed.bin") + " " + q(dir / "out.glb"), 1, "already a WBLB container"},
      {"open " + q(dir.path()) + " " + q(dir / "out.glb"), 1, "it is a folder"},
      {"seal " + q(dir / "plain.glb") + " " + q(dir / "nowhere" / "out.bin"), 1, "cannot write"},
      {"unseal " + q(dir / "sealed.bin") + " " + q(dir / "out.glb"), 2, "unknown command \"unseal\""},
      {"open " + q(dir / "sealed.bin"), 2, "usage: wblb seal IN OUT"},
      {"", 2, "usage: wblb seal IN OUT"},
  };
  for (const Case& c : cases) {
    ToolRun r = runTool(c.args, err);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    // Checked after every case, so a call that overwrote the output is reported with its own
    // arguments.
    EXPECT_EQ(readFile(dir / "out.glb"), bytesOf("previous")) << c.args;
  }
  // The failed seal into "nowhere" must not create the missing parent folder on the way.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}
