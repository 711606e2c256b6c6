/*
 * Checks that page paths resolve only inside the two scopes, and that file operations on the
 * resolved paths leave their surroundings alone. Each test gets a fresh temporary tree with links
 * that lead inside, outside and nowhere. One test feeds ResolveScoped paths it must refuse, one
 * compares its results for allowed paths, and the last hands its results to the POSIX file system
 * and then inspects the disk.
 */
#include "path_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "file_system.h"

namespace fs = std::filesystem;

namespace wobblet {
namespace {

class PathScopeTest : public ::testing::Test {
 protected:
  // The tree is built with std::filesystem directly, so the fixture does not depend on the code
  // under test.
  void SetUp() override {
    char tmpl[] = "/tmp/wobblet-scope-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // is read back only after the call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    scopes_.appData = top_ / "data" / "org.wobblet.Studio";
    scopes_.documents = top_ / "Documents";
    fs::create_directories(scopes_.appData / "WobbletLibrary" / "item");
    fs::create_directories(scopes_.documents / "Wobblet" / "Characters");
    fs::create_directories(top_ / "outside");
    std::ofstream(top_ / "outside" / "secret.txt") << "secret";
    std::ofstream(scopes_.documents / "private.txt") << "private";
    // Links: one that stays inside, ones that lead out, one that leads nowhere.
    fs::create_directory_symlink(scopes_.appData / "WobbletLibrary", scopes_.appData / "inside-link");
    fs::create_directory_symlink(top_ / "outside", scopes_.appData / "out-dir");
    fs::create_symlink(top_ / "outside" / "secret.txt", scopes_.appData / "out-file");
    fs::create_symlink(top_ / "outside" / "missing.txt", scopes_.appData / "dangling");
    // A relative link counts from the folder that holds it: three steps up from WobbletLibrary
    // pass org.wobblet.Studio and data and reach top_, so this one ends in top_/outside.
    fs::create_directory_symlink("../../../outside", scopes_.appData / "WobbletLibrary" / "relative-out");
    fs::create_directory_symlink(scopes_.documents, scopes_.documents / "Wobblet" / "up");
  }
  // remove_all deletes links without following them, so the links that lead out or form a loop do
  // no harm here.
  void TearDown() override { fs::remove_all(top_); }

  fs::path top_;
  FolderScopes scopes_;
};

TEST_F(PathScopeTest, RefusesHostilePaths) {
  // Near misses matter as much as plain escapes: "Wobblet2/x" would pass a bare prefix comparison,
  // and "wobblet/Characters" a comparison that ignores case. The NUL entry needs its explicit
  // length of 9, or the string would end at "file". An empty path is refused for Document, because
  // the documents folder itself is out of reach, yet names the root for AppData.
  const std::vector<std::pair<BaseDir, std::string>> refused = {
      {BaseDir::AppData, "/etc/passwd"},
      {BaseDir::AppData, "../outside/secret.txt"},
      {BaseDir::AppData, "WobbletLibrary/../../outside"},
      {BaseDir::AppData, "a/./b"},
      {BaseDir::AppData, ".."},
      {BaseDir::AppData, "x/.."},
      {BaseDir::AppData, std::string("file\0.txt", 9)},
      {BaseDir::AppData, "line\nbreak"},
      {BaseDir::AppData, "C:/Windows"},
      {BaseDir::AppData, "c:relative"},
      {BaseDir::AppData, "..\\outside"},
      {BaseDir::AppData, "out-dir"},
      {BaseDir::AppData, "out-dir/secret.txt"},
      {BaseDir::AppData, "out-file"},
      {BaseDir::AppData, "dangling"},
      {BaseDir::AppData, "WobbletLibrary/relative-out/secret.txt"},
      {BaseDir::AppData, "inside-link/relative-out"},
      {BaseDir::Document, ""},
      {BaseDir::Document, "private.txt"},
      {BaseDir::Document, "Wobblet2/x"},
      {BaseDir::Document, "wobblet/Characters"},
      {BaseDir::Document, "Wobblet/../private.txt"},
      {BaseDir::Document, "Wobblet/up/private.txt"},
      {BaseDir::Document, "/Wobblet"},
  };
  for (const auto& [base, path] : refused) {
    // Declared inside the loop, so a text left by an earlier path cannot satisfy the check for a
    // later one.
    std::string error;
    EXPECT_FALSE(ResolveScoped(scopes_, base, path, &error)) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

TEST_F(PathScopeTest, ResolvesPathsInsideTheScopes) {
  struct Case {
    BaseDir base;
    std::string path;
    fs::path want;
    bool isRoot;
  };
  // Expected paths start from canonical roots because resolved paths have their links followed,
  // and the temporary folder may itself lie behind a link.
  const fs::path data = fs::canonical(scopes_.appData);
  const fs::path docs = fs::canonical(scopes_.documents / "Wobblet");
  // These pin down the lenient side: doubled and trailing slashes collapse, a target need not
  // exist yet, a link that stays inside yields its real location, and dots within a longer name
  // such as "..name" are not a parent step.
  const std::vector<Case> cases = {
      {BaseDir::AppData, "", data, true},
      {BaseDir::AppData, "WobbletLibrary/item/record.json", data / "WobbletLibrary/item/record.json", false},
      {BaseDir::AppData, "WobbletLibrary//item/", data / "WobbletLibrary/item", false},
      {BaseDir::AppData, "not/yet/there.txt", data / "not/yet/there.txt", false},
      {BaseDir::AppData, "inside-link/item", data / "WobbletLibrary/item", false},
      {BaseDir::AppData, "..name/ok...", data / "..name/ok...", false},
      {BaseDir::Document, "Wobblet", docs, true},
      {BaseDir::Document, "Wobblet/", docs, true},
      {BaseDir::Document, "Wobblet/Characters/Bear", docs / "Characters/Bear", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto r = ResolveScoped(scopes_, c.base, c.path, &error);
    // An assertion rather than an expectation, since the next lines dereference the result.
    ASSERT_TRUE(r) << c.path << ": " << error;
    EXPECT_EQ(r->path, c.want) << c.path;
    EXPECT_EQ(r->isRoot, c.isRoot) << c.path;
  }
}

TEST_F(PathScopeTest, FileOperationsStayInScopeAndWriteAtomically) {
  auto at = [&](std::string path) {
    std::string error;
    auto r = ResolveScoped(scopes_, BaseDir::AppData, path, &error);
    EXPECT_TRUE(r) << error;
    return *r;
  };
  const auto files = NewPosixFileSystem();
  EXPECT_EQ(files->MakeDir(at("Lib/a/b"), true), "");
  EXPECT_NE(files->MakeDir(at("Lib2/a/b"), false), "");  // parents missing
  // The second content is longer than the 65536-byte buffer of ReadFile, so reading 100000 bytes
  // back takes more than one pass. It also differs from the first in length and value, which shows
  // that the write replaced the file.
  const std::vector<uint8_t> first{1, 2, 3}, second(100000, 7);
  EXPECT_EQ(files->WriteFile(at("Lib/a/b/model.glb"), first), "");
  EXPECT_EQ(files->WriteFile(at("Lib/a/b/model.glb"), second), "");
  std::vector<uint8_t> read;
  EXPECT_EQ(files->ReadFile(at("Lib/a/b/model.glb"), &read), "");
  EXPECT_EQ(read, second);
  // No temporary file is left beside it.
  std::vector<DirEntryInfo> entries;
  EXPECT_EQ(files->ReadDir(at("Lib/a/b"), &entries), "");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "model.glb");
  EXPECT_TRUE(entries[0].isFile);
  // A write into a missing folder fails and creates nothing.
  EXPECT_NE(files->WriteFile(at("Nope/x.json"), first), "");
  EXPECT_FALSE(files->Exists(at("Nope")));
  // A write over a folder fails and keeps the folder.
  EXPECT_NE(files->WriteFile(at("Lib/a"), first), "");
  EXPECT_TRUE(fs::is_directory(scopes_.appData / "Lib/a"));

  // ReadDir appends to the vector, so the entries of the earlier listing must go first.
  entries.clear();
  EXPECT_EQ(files->ReadDir(at(""), &entries), "");
  bool sawLink = false;
  for (const auto& e : entries) {
    if (e.name == "inside-link") {
      sawLink = true;
      EXPECT_TRUE(e.isSymlink);
      // The type flags describe the target of a link, so a link to a folder is reported as both
      // link and directory.
      EXPECT_TRUE(e.isDirectory);
    }
  }
  EXPECT_TRUE(sawLink);

  // Removing links removes the links only, wherever they point; a link on the way is followed.
  EXPECT_FALSE(ResolveScoped(scopes_, BaseDir::AppData, "out-dir/secret.txt", nullptr, false));
  for (const char* link : {"out-dir", "inside-link", "dangling"}) {
    std::string error;
    // With the last link followed, "out-dir" and "dangling" would be refused and "inside-link"
    // would resolve to WobbletLibrary, whose removal would delete real content.
    auto r = ResolveScoped(scopes_, BaseDir::AppData, link, &error, /*followLast=*/false);
    ASSERT_TRUE(r) << link << ": " << error;
    EXPECT_EQ(files->Remove(*r, true), "") << link;
    // symlink_status looks at the link itself; a check that follows links would call "dangling"
    // gone even while the link was still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scopes_.appData / link))) << link;
  }
  EXPECT_TRUE(fs::exists(top_ / "outside" / "secret.txt"));
  EXPECT_TRUE(fs::exists(scopes_.appData / "WobbletLibrary" / "item"));

  EXPECT_NE(files->Remove(at("Lib"), false), "");  // not empty
  EXPECT_TRUE(files->Exists(at("Lib/a/b/model.glb")));
  EXPECT_EQ(files->Remove(at("Lib"), true), "");
  EXPECT_FALSE(files->Exists(at("Lib")));
  EXPECT_NE(files->Remove(at(""), true), "");  // never the scope root
  EXPECT_TRUE(fs::exists(scopes_.appData / "WobbletLibrary"));
  EXPECT_TRUE(fs::exists(top_ / "outside" / "secret.txt"));
}

}  // namespace
}  // namespace wobblet
