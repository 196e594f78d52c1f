/*
 * Tests the XDG autostart login item. desktop_exec_value quotes a command for an Exec line,
 * autostart_entry_text builds the entry, autostart_dir_from chooses the folder from
 * XDG_CONFIG_HOME and HOME, and XdgAutostartLoginItem writes and removes corvane.desktop. The
 * fixture tests work in a fresh temporary folder. The failure cases check that a write which
 * cannot finish leaves the previous entry as it was, with no leftover file beside it.
 */
#include "corvane_integration/login_item.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(DesktopExec, QuotesByTheDesktopEntryRules) {
  // A plain argument stays bare, and a space or a character such as ', ; or & puts the argument in
  // double quotes. Percent signs are doubled even outside quotes, so 100% becomes 100%% and %u
  // becomes %%u. Newline and tab are written as \n and \t inside quotes, an empty argument becomes
  // "", and non-ASCII letters stay bare.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"/usr/bin/corvane", "--background"}, "/usr/bin/corvane --background"},
      {{"/opt/My Apps/corvane", "--background"}, R"("/opt/My Apps/corvane" --background)"},
      // Inside quotes ", `, $ and \ take a backslash; then every backslash is doubled as the string
      // escape of the value.
      {{"/tmp/a\"b`c$d\\e/corvane"}, R"("/tmp/a\\"b\\`c\\$d\\\\e/corvane")"},
      {{"/tmp/it's;here&now/corvane"}, R"("/tmp/it's;here&now/corvane")"},
      {{"/tmp/100%/corvane", "%u"}, "/tmp/100%%/corvane %%u"},
      {{"/tmp/line\nbreak/corvane"}, R"("/tmp/line\nbreak/corvane")"},
      {{"/tmp/tab\there/corvane"}, R"("/tmp/tab\there/corvane")"},
      {{"/usr/bin/corvane", ""}, R"(/usr/bin/corvane "")"},
      {{"/home/ünïcode/corvane"}, "/home/ünïcode/corvane"},
  };
  for (const auto& [command, exec] : cases) {
    const auto value = desktop_exec_value(command);
    ASSERT_TRUE(value.has_value()) << command[0];
    EXPECT_EQ(*value, exec) << command[0];
  }
  // No command, an empty program path and a bell control character each give no value.
  EXPECT_FALSE(desktop_exec_value({}).has_value());
  EXPECT_FALSE(desktop_exec_value({""}).has_value());
  EXPECT_FALSE(desktop_exec_value({"/tmp/bell\x07/corvane"}).has_value());
}

TEST(DesktopExec, EntryText) {
  EXPECT_EQ(*autostart_entry_text({"/usr/bin/corvane", "--background"}),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Corvane\n"
            "Comment=Manage your Galaxy Buds from the menu bar\n"
            "Exec=/usr/bin/corvane --background\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartDir, FromTheEnvironment) {
  // An absolute XDG_CONFIG_HOME wins; otherwise HOME/.config is used; with neither there is no
  // folder.
  EXPECT_EQ(XdgAutostartLoginItem::autostart_dir_from("/x/config", "/home/u"),
            fs::path("/x/config/autostart"));
  EXPECT_EQ(XdgAutostartLoginItem::autostart_dir_from(nullptr, "/home/u"),
            fs::path("/home/u/.config/autostart"));
  // A relative XDG_CONFIG_HOME is to be ignored.
  EXPECT_EQ(XdgAutostartLoginItem::autostart_dir_from("config", "/home/u"),
            fs::path("/home/u/.config/autostart"));
  // An empty XDG_CONFIG_HOME counts as unset.
  EXPECT_EQ(XdgAutostartLoginItem::autostart_dir_from("", "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(XdgAutostartLoginItem::autostart_dir_from(nullptr, nullptr), std::nullopt);
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  static std::string read(const fs::path& path) {
    // Binary mode keeps the bytes exactly as written, so the comparison sees the exact entry text.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path root_;
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  // config/autostart does not exist yet, so enable must create the folders; the space in the
  // program path makes the Exec value quoted.
  XdgAutostartLoginItem item(root_ / "config" / "autostart", {"/opt/Cor vane/corvane", "--background"});
  EXPECT_EQ(item.is_enabled(), false);
  ASSERT_TRUE(item.enable().has_value());
  EXPECT_EQ(item.is_enabled(), true);
  EXPECT_EQ(item.entry_path(), root_ / "config" / "autostart" / "corvane.desktop");
  EXPECT_EQ(read(item.entry_path()), *autostart_entry_text({"/opt/Cor vane/corvane", "--background"}));
  // Enabling again rewrites the same entry; nothing else is left in the folder.
  ASSERT_TRUE(item.enable().has_value());
  // Exactly one entry: the rewrite leaves no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "config" / "autostart"), fs::directory_iterator()),
            1);
  ASSERT_TRUE(item.disable().has_value());
  EXPECT_EQ(item.is_enabled(), false);
  // Disabling what is not there is no error.
  EXPECT_TRUE(item.disable().has_value());
}

// Files this process writes stop at `bytes` while this lives, root's as anyone's; a write past
// the limit fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered and the old limits are kept, so the destructor can put them
  // back.
  explicit FileSizeLimit(rlim_t bytes) : old_handler_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the limit before the handler, so no write can meet the lowered limit once SIGXFSZ is
  // handled the old way again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(AutostartTest, AFailedWriteLeavesTheOldEntry) {
  struct Case {
    const char* name;
    // Makes the next write into the folder fail, while what it returns lives.
    std::function<std::shared_ptr<void>(const fs::path&)> fail_writes;
    // False where only permissions stop the write: they do not stop root.
    bool stops_root;
  };
  // 16 bytes is shorter than any entry text, so the new entry's write is cut short.
  const Case cases[] = {
      {"a read-only folder",
       [](const fs::path& dir) {
         // Read and execute only: the old entry can still be read and listed, but nothing can be
         // created or renamed in the folder.
         fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
         // Nothing to undo at scope exit; the loop restores the permissions itself.
         return std::shared_ptr<void>();
       },
       false},
      {"a file size limit that cuts the write short",
       [](const fs::path&) { return std::make_shared<FileSizeLimit>(16); }, true},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& [name, fail_writes, stops_root] : cases) {
    if (root && !stops_root) continue;
    SCOPED_TRACE(name);
    const fs::path dir = root_ / name;
    // Both items write into the same folder and so to the same entry_path; this one leaves the
    // entry that must survive.
    XdgAutostartLoginItem old_item(dir, {"/usr/bin/old"});
    ASSERT_TRUE(old_item.enable().has_value());
    XdgAutostartLoginItem item(dir, {"/usr/bin/new"});
    std::expected<void, std::string> written;
    {
      // The failure condition holds only inside this block, so it is gone before the checks read
      // files.
      const auto failing = fail_writes(dir);
      written = item.enable();
    }
    // Gives write rights back on dir, so TearDown's remove_all can delete its contents.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_FALSE(written.has_value());
    EXPECT_EQ(read(item.entry_path()), *autostart_entry_text({"/usr/bin/old"}));
    // The half-written replacement is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

TEST_F(AutostartTest, AnEntryThatCannotBeReplacedStaysAsItWas) {
  // Something that is not a file where the entry goes: the write fails before touching it.
  XdgAutostartLoginItem item(root_ / "autostart", {"/usr/bin/corvane"});
  // A non-empty folder takes the entry's name.
  fs::create_directories(item.entry_path() / "inside");
  EXPECT_FALSE(item.enable().has_value());
  EXPECT_TRUE(fs::is_directory(item.entry_path() / "inside"));
  // Only that folder remains, so no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "autostart"), fs::directory_iterator()), 1);
}

TEST_F(AutostartTest, AFolderThatCannotBeMadeIsAnError) {
  // A plain file sits where a parent folder must go, so the autostart folder cannot be created.
  std::ofstream(root_ / "file") << "x";
  XdgAutostartLoginItem item(root_ / "file" / "autostart", {"/usr/bin/corvane"});
  const auto written = item.enable();
  ASSERT_FALSE(written.has_value());
  // The error text must say that the folder could not be created.
  EXPECT_NE(written.error().find("cannot create"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace corvane
