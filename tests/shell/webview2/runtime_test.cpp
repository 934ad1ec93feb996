/*
 * Checks how a WebView2 runtime is chosen, and how version parsing, retry waits and error texts
 * behave, without touching the real registry or disk. FakeMachine holds plain tables; a test fills
 * them, and choose() wraps them in the callbacks of a Machine and passes it to choose_runtime. The
 * tables are read afresh on each choose(), so a test can change one entry and choose again on the
 * same object. The remaining tests call the runtime functions directly with literal values.
 */
#include "shell/webview2/runtime.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace tallowby::shell::webview2 {
namespace {

// The braces are part of the registry key's name, so each identifier is appended to a key path
// exactly as written.
constexpr char kStable[] = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char kBeta[] = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr char kCanary[] = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// Neither root ends in a backslash; the paths built from them below add their own.
constexpr char kProgramFiles[] = "C:\\Program Files (x86)";
constexpr char kLocal[] = "C:\\Users\\ann\\AppData\\Local";

// The scope is not part of this path: it is a separate field of the registry table's key, so one
// path serves per-machine and per-user records.
std::string client_state(const std::string& channel) {
  return "Software\\Microsoft\\EdgeUpdate\\ClientState\\" + channel;
}
std::string clients(const std::string& channel) {
  return "Software\\Microsoft\\EdgeUpdate\\Clients\\" + channel;
}

// A machine described by tables: registry values, files on disk, environment
// variables and the versions in libraries' version blocks.
struct FakeMachine {
  // Keyed by scope, key path and value name, compared exactly, including upper and lower case.
  std::map<std::tuple<Scope, std::string, std::string>, std::string> registry;
  std::set<std::string> files;
  std::map<std::string, std::string> environment;
  // Keyed by the full path of the engine library, not by its folder.
  std::map<std::string, std::string> versions;
  // Set this before calling recorded() or versioned(): both build the library's path from its
  // value at that moment.
  std::string architecture = "x64";

  // The updater's record of an install folder, with the engine library in it.
  FakeMachine& recorded(Scope scope, const std::string& channel, const std::string& folder,
                        bool library_present = true) {
    // Writes no pv, so a runtime found from this record alone must take its version from the
    // folder's name.
    registry[{scope, client_state(channel), "EBWebView"}] = folder;
    // With false the record stays but points at a folder without a library, as a stale record
    // would.
    if (library_present) files.insert(engine_library(folder, architecture));
    return *this;
  }
  // The updater's version record only, with the engine library in the installer's layout.
  FakeMachine& versioned(Scope scope, const std::string& channel, const std::string& pv,
                         const std::string& layout_folder) {
    // The layout folder goes into the file table only. choose_runtime has to work out the same
    // path from the root, the channel and pv, or it finds no library.
    registry[{scope, clients(channel), "pv"}] = pv;
    files.insert(engine_library(layout_folder, architecture));
    return *this;
  }

  // The callbacks capture this and are used only within this call, so the tables outlive them.
  std::optional<Runtime> choose() const {
    const Machine machine{
        .registry = [this](Scope scope, const std::string& key,
                           const std::string& name) -> std::optional<std::string> {
          // An absent entry gives nullopt, which stays distinct from a value that is present but
          // empty.
          const auto found = registry.find({scope, key, name});
          if (found == registry.end()) return std::nullopt;
          return found->second;
        },
        .is_file = [this](const std::string& path) { return files.contains(path); },
        .environment = [this](const std::string& name) -> std::optional<std::string> {
          const auto found = environment.find(name);
          if (found == environment.end()) return std::nullopt;
          return found->second;
        },
        .library_version = [this](const std::string& library) -> std::optional<std::string> {
          const auto found = versions.find(library);
          if (found == versions.end()) return std::nullopt;
          return found->second;
        },
        .program_folder = "C:\\Apps\\Tallowby",
        .machine_root = kProgramFiles,
        .user_root = kLocal,
        .architecture = architecture,
    };
    return choose_runtime(machine);
  }
};

const std::string kMachineStable =
    std::string(kProgramFiles) + "\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
// Newer than kMachineStable, 121 against 120, so a test holding both can tell a choice by scope
// from a choice by version.
const std::string kUserStable =
    std::string(kLocal) + "\\Microsoft\\EdgeWebView\\Application\\121.0.2277.83";

TEST(ParseVersion, ReadsOneToFourNumbers) {
  // Missing parts read as zero, so "120" gives 120.0.0.0. The largest part accepted is 2147483647,
  // the top of a signed 32-bit integer, and one more is rejected. A fifth part, an empty part, a
  // sign or trailing text makes the whole string invalid.
  const std::map<std::string, std::optional<Version>> cases{
      {"120.0.2210.91", Version{120, 0, 2210, 91}},
      {"86.0.616.0", Version{86, 0, 616, 0}},
      {"120", Version{120, 0, 0, 0}},
      {"2147483647.0.0.1", Version{2147483647, 0, 0, 1}},
      {"", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {"120.0.2210.91 beta", std::nullopt},
      {"-1.0", std::nullopt},
      {"2147483648.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

TEST(IsSupported, FromTheLoadersMinimumOn) {
  EXPECT_TRUE(is_supported({86, 0, 616, 0}));
  EXPECT_TRUE(is_supported({86, 0, 616, 1}));
  EXPECT_TRUE(is_supported({87, 0, 0, 0}));
  // Parts are compared from the left: build 615 is below 616, so the 99 after it cannot make up
  // for it.
  EXPECT_FALSE(is_supported({86, 0, 615, 99}));
  EXPECT_FALSE(is_supported({85, 9, 9999, 0}));
  EXPECT_FALSE(is_supported({0, 0, 0, 0}));
}

TEST(ChannelOrder, StableFirstUnlessThePreferenceIsOne) {
  // Joining the names into one string lets a single comparison check the order, the number of
  // channels and their spelling.
  const auto names = [](const std::optional<std::string>& preference) {
    std::string joined;
    for (const Channel& channel : channel_order(preference))
      joined += std::string(channel.name) + " ";
    return joined;
  };
  EXPECT_EQ(names(std::nullopt), "stable beta dev canary ");
  EXPECT_EQ(names("0"), "stable beta dev canary ");
  // Only "1" reverses the order; another number leaves it as if nothing were set.
  EXPECT_EQ(names("2"), "stable beta dev canary ");
  EXPECT_EQ(names("1"), "canary dev beta stable ");
}

TEST(ChooseRuntime, TheFolderTheUpdaterRecorded) {
  // Recorded anywhere, with no pv at all: the folder's last part is the version.
  FakeMachine machine;
  // Lies outside both program roots, so it can only be found through the record and not through
  // the installer's layout.
  machine.recorded(Scope::machine, kStable, "D:\\Runtimes\\WebView\\120.0.2210.91");
  const std::optional<Runtime> runtime = machine.choose();
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->version, "120.0.2210.91");
  EXPECT_EQ(runtime->folder, "D:\\Runtimes\\WebView\\120.0.2210.91");
  EXPECT_EQ(runtime->library,
            "D:\\Runtimes\\WebView\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  EXPECT_EQ(runtime->kind, RuntimeKind::evergreen);
  EXPECT_EQ(runtime->channel, "stable");
}

TEST(ChooseRuntime, PvAndTheLayoutWhenTheRecordedFolderIsNotUsable) {
  struct Case {
    const char* name;
    std::optional<std::string> recorded;  // the EBWebView value, its library absent
  };
  // The second case has a folder name that parses as a version, so its missing library is what
  // rules it out. The third has neither a version in its name nor a library.
  for (const Case& c : {Case{"no recorded folder", std::nullopt},
                        Case{"recorded folder gone", "C:\\Gone\\119.0.2151.97"},
                        Case{"recorded folder not a version", "C:\\Odd\\current"}}) {
    FakeMachine machine;
    if (c.recorded) machine.recorded(Scope::machine, kStable, *c.recorded, false);
    machine.versioned(Scope::machine, kStable, "120.0.2210.91", kMachineStable);
    const std::optional<Runtime> runtime = machine.choose();
    ASSERT_TRUE(runtime) << c.name;
    EXPECT_EQ(runtime->folder, kMachineStable) << c.name;
    // Must come from pv: in the second case 119.0.2151.97 here would mean the stale record had
    // leaked into the result.
    EXPECT_EQ(runtime->version, "120.0.2210.91") << c.name;
  }
}

TEST(ChooseRuntime, PerUserInstallsInTheLocalApplicationData) {
  FakeMachine recorded;
  recorded.recorded(Scope::user, kStable, kUserStable);
  FakeMachine versioned;
  versioned.versioned(Scope::user, kStable, "121.0.2277.83", kUserStable);
  // Both kinds of record must lead to the same folder, the second by way of the per-user root.
  for (const FakeMachine* machine : {&recorded, &versioned}) {
    const std::optional<Runtime> runtime = machine->choose();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->folder, kUserStable);
  }
}

TEST(ChooseRuntime, PerMachineBeforePerUserWithinAChannel) {
  FakeMachine machine;
  // The user's install is the newer one, so picking the machine's 120 shows that scope decides and
  // not the higher version.
  machine.recorded(Scope::user, kStable, kUserStable);
  machine.recorded(Scope::machine, kStable, kMachineStable);
  ASSERT_TRUE(machine.choose());
  EXPECT_EQ(machine.choose()->folder, kMachineStable);
}

TEST(ChooseRuntime, ChannelsInOrderEachByItsOwnIdentifier) {
  const std::string beta =
      std::string(kProgramFiles) + "\\Microsoft\\Edge Beta\\Application\\122.0.2365.16";
  const std::string canary =
      std::string(kLocal) + "\\Microsoft\\Edge SxS\\Application\\124.0.2420.0";

  FakeMachine beta_only;
  // Only pv is recorded, so the folder expected below also checks the beta channel's own directory
  // name in the layout.
  beta_only.versioned(Scope::machine, kBeta, "122.0.2365.16", beta);
  ASSERT_TRUE(beta_only.choose());
  EXPECT_EQ(beta_only.choose()->channel, "beta");
  EXPECT_EQ(beta_only.choose()->folder, beta);

  // A stable install per user comes before a beta per machine.
  FakeMachine several;
  // Versions rise from stable 121 through beta 122 to canary 124, so a search for the newest would
  // fail the first check below.
  several.recorded(Scope::user, kStable, kUserStable);
  several.recorded(Scope::machine, kBeta, beta);
  several.recorded(Scope::user, kCanary, canary);
  ASSERT_TRUE(several.choose());
  EXPECT_EQ(several.choose()->channel, "stable");

  // The preference for the least stable reverses the search.
  several.environment["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "1";
  ASSERT_TRUE(several.choose());
  EXPECT_EQ(several.choose()->channel, "canary");
  EXPECT_EQ(several.choose()->folder, canary);
}

TEST(ChooseRuntime, OlderThanTheMinimumCountsAsMissing) {
  FakeMachine old;
  // The library is present and the folder's name is a valid version, so only its age, 85 against a
  // minimum of 86, rules it out.
  old.recorded(Scope::machine, kStable, "C:\\Old\\85.0.564.68");
  // The all-zero version parses correctly and has its library on disk too; the minimum is what
  // rejects it.
  old.versioned(Scope::user, kStable, "0.0.0.0",
                std::string(kLocal) + "\\Microsoft\\EdgeWebView\\Application\\0.0.0.0");
  EXPECT_FALSE(old.choose());

  // An old stable is passed over for a beta that is new enough.
  old.recorded(Scope::user, kBeta, "C:\\Beta\\122.0.2365.16");
  // Both stable records are still in place, so the search has to carry on past them to the next
  // channel.
  ASSERT_TRUE(old.choose());
  EXPECT_EQ(old.choose()->channel, "beta");
}

TEST(ChooseRuntime, NothingInstalled) {
  FakeMachine machine;
  EXPECT_FALSE(machine.choose());
  // Records without the engine library on disk.
  machine.registry[{Scope::machine, clients(kStable), "pv"}] = "120.0.2210.91";
  // Covers the other kind of record in the other scope; the file table is still empty, so neither
  // may count.
  machine.registry[{Scope::user, client_state(kStable), "EBWebView"}] = kUserStable;
  EXPECT_FALSE(machine.choose());
}

TEST(ChooseRuntime, AFixedVersionNamedByTheEnvironmentIsUsedAlone) {
  const std::string fixed =
      "E:\\WebView2\\Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64";
  FakeMachine machine;
  // Stays installed throughout the test, so each failed choice below also shows that there is no
  // fallback to it.
  machine.recorded(Scope::machine, kStable, kMachineStable);
  machine.files.insert(engine_library(fixed, "x64"));
  // The folder's last part is not a bare version, so the version has to come from the library's
  // version block.
  machine.versions[engine_library(fixed, "x64")] = "120.0.2210.91";
  machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = fixed;
  std::optional<Runtime> runtime = machine.choose();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->kind, RuntimeKind::fixed_version);
  EXPECT_EQ(runtime->folder, fixed);
  EXPECT_EQ(runtime->version, "120.0.2210.91");
  EXPECT_EQ(runtime->library, engine_library(fixed, "x64"));

  // Relative to the program's folder.
  const std::string beside = "C:\\Apps\\Tallowby\\runtime";
  // "runtime" joined to the program folder C:\Apps\Tallowby gives this path, which is where the
  // library must be found.
  machine.files.insert(engine_library(beside, "x64"));
  machine.versions[engine_library(beside, "x64")] = "121.0.1.0";
  machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "runtime";
  runtime = machine.choose();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->folder, beside);

  // A named folder that can't be used leaves the hub without a runtime, as the loader
  // does, even with one installed.
  machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "E:\\Empty";
  EXPECT_FALSE(machine.choose());
  // A browser's own folder is refused, as the loader refuses it.
  const std::string browser =
      std::string(kProgramFiles) + "\\Microsoft\\Edge\\Application\\120.0.2210.91";
  // Library and version are both in order here, which leaves the folder's location as the only
  // ground for refusal.
  machine.files.insert(engine_library(browser, "x64"));
  machine.versions[engine_library(browser, "x64")] = "120.0.2210.91";
  machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = browser;
  EXPECT_FALSE(machine.choose());
  machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = fixed;
  // The first is below the minimum and the second does not parse. The library file is present in
  // both cases.
  for (const char* version : {"85.0.564.68", "not a version"}) {
    machine.versions[engine_library(fixed, "x64")] = version;
    EXPECT_FALSE(machine.choose()) << version;
  }
  // Empty is not set.
  machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "";
  ASSERT_TRUE(machine.choose());
  EXPECT_EQ(machine.choose()->folder, kMachineStable);
}

TEST(ChooseRuntime, TheEngineLibraryOfTheProgramsOwnArchitecture) {
  for (const char* architecture : {"x86", "x64", "arm64"}) {
    FakeMachine machine;
    // Comes before recorded(), which would otherwise register the x64 library on each pass.
    machine.architecture = architecture;
    machine.recorded(Scope::machine, kStable, kMachineStable);
    // Only the other architectures' libraries: nothing this program could load.
    FakeMachine others;
    others.architecture = architecture;
    // Copies the record but not the files, so the two machines differ only in which libraries
    // exist.
    others.registry = machine.registry;
    for (const char* other : {"x86", "x64", "arm64"}) {
      // One side is made a std::string so that the texts are compared; two char pointers would
      // compare by address.
      if (std::string(other) != architecture)
        others.files.insert(engine_library(kMachineStable, other));
    }
    ASSERT_TRUE(machine.choose()) << architecture;
    EXPECT_EQ(machine.choose()->library,
              kMachineStable + "\\EBWebView\\" + architecture + "\\EmbeddedBrowserWebView.dll");
    EXPECT_FALSE(others.choose()) << architecture;
  }
}

TEST(RetryWait, OnlyTransientResultsAndOnlyAFewSecondsInAll) {
  const long invalid_state = static_cast<long>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  const long aborted = static_cast<long>(E_ABORT);
  for (long result : {invalid_state, aborted}) {
    EXPECT_TRUE(is_transient(result));
    std::chrono::milliseconds total{0};
    std::chrono::milliseconds previous{0};
    std::size_t attempts = 0;
    // Counts failures from 1 and ends when retry_wait returns nullopt. The condition tests whether
    // a wait exists, not its length, so a wait of zero would not end the loop.
    for (std::size_t failed = 1; const auto wait = retry_wait(result, failed); ++failed) {
      EXPECT_GE(*wait, previous);  // backs off
      previous = *wait;
      total += *wait;
      ++attempts;
    }
    // One wait per entry of kRetryWaits, then no more: the table's size sets the number of
    // retries.
    EXPECT_EQ(attempts, kRetryWaits.size());
    EXPECT_GE(total, std::chrono::seconds(2));
    EXPECT_LE(total, std::chrono::seconds(6));
  }
  // 0 is S_OK: a success is not a reason to retry either.
  for (long result : {static_cast<long>(E_FAIL), static_cast<long>(E_ACCESSDENIED),
                      static_cast<long>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0L}) {
    EXPECT_FALSE(is_transient(result)) << result;
    EXPECT_FALSE(retry_wait(result, 1)) << result;
  }
}

TEST(ResultText, TheSystemsTextThenTheCodeInHex) {
  // The system's wording differs between Windows and Wine, and Wine knows fewer
  // texts: the form is what counts.
  for (const auto& [result, code] : std::map<long, std::string>{
           {static_cast<long>(E_ABORT), "(0x80004004)"},
           {static_cast<long>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)), "(0x8007139F)"},
           {0x2000ABCD, "(0x2000ABCD)"}}) {
    const std::string text = result_text(result);
    // Requires some text before the space and the code: "(0x80004004)" has 12 characters, so the
    // result needs at least 14. It also keeps the subtraction in the next check from wrapping
    // below zero.
    ASSERT_GT(text.size(), code.size() + 1) << text;
    EXPECT_EQ(text.substr(text.size() - code.size() - 1), " " + code) << text;
    // Windows message texts usually end in a line break, which must be gone before the code is
    // appended.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  // A Windows error inside a result code gets that error's text.
  const std::string denied =
      result_text(static_cast<long>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
  // ERROR_ACCESS_DENIED is 5, and HRESULT_FROM_WIN32 puts 0x8007 in front of it, giving
  // 0x80070005. Only the first word is compared because the rest varies between systems.
  EXPECT_TRUE(denied.starts_with("Access") && denied.ends_with(" (0x80070005)")) << denied;
  // With no system text for a code, a fixed phrase takes its place and the code is still shown.
  EXPECT_EQ(result_text(0x2000ABCD), "Unknown error (0x2000ABCD)");
}

}  // namespace
}  // namespace tallowby::shell::webview2
