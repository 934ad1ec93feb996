// Start-up: the context thread, the exit statuses and the one-line reports.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "app/run.h"
#include "shell/context.h"

namespace {

using tallowby::Failure;
using tallowby::Result;
using tallowby::app::run_startup;
using tallowby::app::Startup;
using tallowby::shell::AppContext;
using tallowby::shell::build_app_context;
using tallowby::shell::embedded_asset_set;

// What the builder callback saw of its own thread. The defaults are values the test refuses, so a
// builder that never ran can't pass for a right one.
struct ThreadSeen {
  std::size_t stack_bytes = 0;
  std::string name;
  bool main_thread = true;
};

// Counts newline characters, so a last line without its newline isn't counted: "a\nb" gives 1.
int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The builder records the thread it runs on and the shell callback records what it is handed; the
// checks on both follow once run_startup has returned.
TEST(RunStartup, BuildsTheContextOnAnEightMebibyteThreadNamedAfterItsJob) {
  const pthread_t main_thread = pthread_self();
  ThreadSeen seen;
  const AppContext* handed_over = nullptr;
  std::string shown_title;
  const Startup startup{
      .build_context = [&]() -> Result<AppContext> {
        pthread_attr_t attributes;
        // The attributes are read from the running thread itself, so the size checked below is the
        // one it really got. EXPECT rather than ASSERT, because a fatal assertion returns without
        // a value and this lambda must return a Result.
        EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &seen.stack_bytes);
        pthread_attr_destroy(&attributes);
        // Linux limits a thread name to 16 bytes with its NUL; "app-context" needs 12.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.name = name;
        seen.main_thread = pthread_equal(pthread_self(), main_thread) != 0;
        return build_app_context(embedded_asset_set());
      },
      .run_shell = [&](const AppContext& context) -> Result<void> {
        // The shell has to run on the thread that called run_startup, unlike the builder.
        EXPECT_TRUE(pthread_equal(pthread_self(), main_thread));
        handed_over = &context;
        // Copied while the context is surely alive. The pointer kept above is only compared with
        // nullptr later, never followed.
        shown_title = std::string(context.window.title);
        return {};
      },
  };
  std::ostringstream errors;
  EXPECT_EQ(run_startup(startup, errors), 0);
  EXPECT_EQ(errors.str(), "");
  // 8 * 1024 * 1024 bytes.
  EXPECT_EQ(seen.stack_bytes, 8388608u);
  EXPECT_EQ(seen.name, "app-context");
  EXPECT_FALSE(seen.main_thread);
  EXPECT_NE(handed_over, nullptr);
  EXPECT_EQ(shown_title, "Tallowby");
}

// Each case breaks one stage of the start-up and expects status 101, a single line holding the
// report, and a shell that ran only if the context was built.
TEST(RunStartup, FailuresEndWithStatus101AndOneLine) {
  struct Case {
    const char* what;
    bool context_fails;
    bool context_throws;
    bool shell_fails;
    const char* report;
  };
  const Case cases[] = {
      {"context", true, false, false, "application context failed during creation: broken icon"},
      {"context throws", true, true, false, "application context failed during creation"},
      {"shell", false, false, true, "running the application failed: cannot open the display"},
  };
  for (const Case& c : cases) {
    bool shell_ran = false;
    const Startup startup{
        .build_context = [&]() -> Result<AppContext> {
          // Tested before context_fails because the throwing case sets both flags: it counts as a
          // failed context in the shell check below, yet must leave by the exception.
          if (c.context_throws) throw std::bad_alloc();
          if (c.context_fails) return Failure{"broken icon"};
          return build_app_context(embedded_asset_set());
        },
        .run_shell = [&](const AppContext&) -> Result<void> {
          shell_ran = true;
          if (c.shell_fails) return Failure{"cannot open the display"};
          return {};
        },
    };
    std::ostringstream errors;
    EXPECT_EQ(run_startup(startup, errors), 101) << c.what;
    // The report is looked for anywhere in the text, so this count is what rules out further
    // lines.
    EXPECT_EQ(count_lines(errors.str()), 1) << errors.str();
    EXPECT_NE(errors.str().find(c.report), std::string::npos) << errors.str();
    EXPECT_EQ(shell_ran, !c.context_fails) << "the shell must not start without a context";
  }
}

// With the address space capped just above what the process already uses, the 8 MiB
// stack can't be mapped, so the thread can't be created. Done in a child process so
// the cap doesn't touch the test runner. Threads that libraries started and ended
// leave stacks in the C library's cache, which a new thread would reuse without
// mapping anything; parked threads take those first.
TEST(RunStartup, ThreadThatCannotBeCreatedEndsWith101) {
  // Carries the child's report to the parent, since a string filled after fork changes only the
  // child's copy.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    std::ostringstream errors;
    bool built = false;
    const Startup startup{
        .build_context = [&]() -> Result<AppContext> {
          built = true;
          // Reached only if the thread was created after all; `built` then marks the report.
          return Failure{"unreachable"};
        },
        .run_shell = [](const AppContext&) -> Result<void> { return {}; },
    };
    for (int i = 0; i < 16; ++i) {
      pthread_attr_t attributes;
      pthread_attr_init(&attributes);
      // The same size as the context thread's stack, so that a cached stack which would fit it is
      // used up here.
      pthread_attr_setstacksize(&attributes, 8388608);
      pthread_t parked;
      pthread_create(
          &parked, &attributes,
          [](void*) -> void* {
            // Keeps the thread alive, and so its stack in use, until the child exits.
            pause();
            return nullptr;
          },
          nullptr);
      pthread_attr_destroy(&attributes);
    }
    // The first field of statm is the process's whole virtual size in pages, the quantity
    // RLIMIT_AS limits. It is read after the threads are parked so that their stacks are counted.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    // Leaves 2 MiB for small allocations but not for an 8 MiB stack: with 300 MiB in use the cap
    // is 302 MiB, while the stack would need 308.
    const rlimit cap{used + 2 * 1024 * 1024, used + 2 * 1024 * 1024};
    setrlimit(RLIMIT_AS, &cap);
    const int status = run_startup(startup, errors);
    const std::string report = errors.str() + (built ? "BUILT" : "");
    (void)!write(pipe_ends[1], report.data(), report.size());
    // Ends the child at once, parked threads included, without running the exit handlers and
    // static destructors it inherited from the test runner.
    _exit(status);
  }
  // The parent's copy of the write end must go first, or the read loop below would never see the
  // end of the pipe.
  close(pipe_ends[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_ends[0]);
  int status = 0;
  // Waits only after the pipe is drained, so the child can't be stuck writing while the parent
  // waits for it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101) << report;
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(report.rfind("tallowby: unable to create thread with 8MiB stack: ", 0), 0u) << report;
  EXPECT_NE(report.find("(os error "), std::string::npos) << report;
  EXPECT_EQ(count_lines(report), 1) << report;
}

}  // namespace
