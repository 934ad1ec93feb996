#include "suite/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "support/sandbox.h"

namespace tallowby::suite {
namespace {

using testing::Sandbox;
using namespace std::string_literals;

// Registers a fake default handler for web, mail, telephone and a few dangerous
// schemes and for plain files, in the sandbox's XDG folders. It appends every address
// it is given to a log, one per line.
class FakeDefaultHandler {
 public:
  explicit FakeDefaultHandler(Sandbox& sandbox) : log_(sandbox.root() + "/opened.log") {
    const std::string config = sandbox.root() + "/config";
    sandbox.environment().set("XDG_CONFIG_HOME", config);
    sandbox.environment().set("XDG_DATA_DIRS", sandbox.root() + "/no-system-data");
    // No desktop session: GIO must launch the handler itself.
    sandbox.environment().unset("DBUS_SESSION_BUS_ADDRESS");
    sandbox.environment().set("GIO_USE_VFS", "local");

    const std::string handler = sandbox.root() + "/fake-handler";
    testing::write_text_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\n");
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);

    const char* types[] = {"x-scheme-handler/http",       "x-scheme-handler/https",
                           "x-scheme-handler/mailto",     "x-scheme-handler/tel",
                           "x-scheme-handler/javascript", "x-scheme-handler/smb",
                           "x-scheme-handler/ftp",        "text/plain",
                           "application/x-shellscript",   "inode/directory"};
    std::string mime_list;
    std::string defaults = "[Default Applications]\n";
    for (const char* type : types) {
      mime_list += std::string(type) + ";";
      defaults += std::string(type) + "=tallowby-fake-handler.desktop\n";
    }
    testing::write_text_file(sandbox.data_home() + "/applications/tallowby-fake-handler.desktop",
                             "[Desktop Entry]\nType=Application\nName=Fake handler\nExec=" +
                                 handler + " %u\nMimeType=" + mime_list + "\n");
    testing::write_text_file(config + "/mimeapps.list", defaults);
  }

  const std::string& log() const { return log_; }

 private:
  std::string log_;
};

TEST(Opener, RefusesEverythingButWebMailAndTelephone) {
  Sandbox sandbox;
  FakeDefaultHandler handler(sandbox);
  testing::write_text_file(sandbox.root() + "/notes.txt", "x");

  const std::string refused[] = {
      "file://" + sandbox.root() + "/notes.txt",
      sandbox.root() + "/notes.txt",
      "notes.txt",
      "javascript:alert(1)",
      "smb://server/share/tool.exe",
      "ftp://example.com/",
      "",
      " https://store.tallowby.com/",  // no trimming: this does not begin with the scheme
      "https:/store.tallowby.com/",
      "http:",
      "mailto",
      "telnet://host",
      "data:text/html,hi",
      "https://store.tallowby.com/\0file:///etc/passwd"s,
  };
  for (const std::string& address : refused) {
    auto result = open_url(address);
    ASSERT_FALSE(result.ok()) << address;
    EXPECT_EQ(result.error(), "url not allowed") << address;
  }

  // The handler works: an allowed address reaches it. Only that address may show up.
  const std::string allowed = "https://store.tallowby.com/bundle/";
  auto opened = open_url(allowed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(testing::wait_for_file(handler.log()));
  EXPECT_EQ(*testing::read_text_file(handler.log()), allowed + "\n");
}

TEST(Opener, HandsAllowedAddressesOverUnchanged) {
  Sandbox sandbox;
  FakeDefaultHandler handler(sandbox);
  const std::string addresses[] = {
      "https://store.tallowby.com/crm/",
      "HTTP://store.tallowby.com/quotes/?a=1&b=%20x",
      "MailTo:owner@example.com",
      "tel:+15550100",
  };
  for (const std::string& address : addresses) {
    auto opened = open_url(address);
    ASSERT_TRUE(opened.ok()) << address << ": " << opened.error();
  }
  // Handlers run independently; wait until all four have written, then compare as sets.
  std::multiset<std::string> seen;
  for (int attempt = 0; attempt < 1000 && seen.size() < std::size(addresses); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen.clear();
    std::istringstream in(testing::read_text_file(handler.log()).value_or(""));
    for (std::string line; std::getline(in, line);) seen.insert(line);
  }
  EXPECT_EQ(seen, std::multiset<std::string>(std::begin(addresses), std::end(addresses)));
}

}  // namespace
}  // namespace tallowby::suite
