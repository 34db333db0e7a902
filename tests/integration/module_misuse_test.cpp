// The C ABI under the misuse real hosts commit: pumping a frame or ending the module from
// inside a callback, frames from another thread, calls with a destroyed handle (also
// after a new create), a message that can never fit the queue. Each case runs in a child
// process of its own, so a crash or a sanitizer report fails the case instead of the
// program; in the child, every refusal is checked for its code and its reason, and the
// ordinary calls are checked to work after it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/integration/module_harness.h"

namespace tn::test {
namespace {

// What one case found wrong; the child exits 1 with the list on stderr.
class Findings {
 public:
  void Expect(bool ok, const std::string& what) {
    if (!ok) m_Wrong.push_back(what);
  }
  // A refusal: its code, and a tn_last_error() that names the call and contains part.
  void Refused(int code, int expected, const std::string& call, const std::string& part) {
    Refused(code, expected, call, part, tn_last_error());  // read once the call has returned
  }
  void Refused(int code, int expected, const std::string& call, const std::string& part,
               const std::string& error) {
    Expect(code == expected, call + " returned " + std::to_string(code) + ", not " +
                                 std::to_string(expected) + " (" + error + ")");
    Expect(error.rfind(call + ": ", 0) == 0 && error.find(part) != std::string::npos,
           call + "'s refusal says \"" + error + "\", not \"" + part + "\"");
  }
  // A refusal of a call that returns nothing: what tn_last_error() says.
  void Said(const std::string& call, const std::string& part) {
    const std::string error = tn_last_error();
    Expect(error.rfind(call + ": ", 0) == 0 && error.find(part) != std::string::npos,
           call + "'s refusal says \"" + error + "\", not \"" + part + "\"");
  }
  // tn_last_error() after a call that must have succeeded.
  void Succeeded(const std::string& call) {
    Expect(std::string(tn_last_error()).empty(),
           call + " succeeded but left tn_last_error() \"" + tn_last_error() + "\"");
  }
  [[noreturn]] void ExitWithThem() const {
    for (const std::string& w : m_Wrong) std::cerr << "WRONG: " << w << "\n";
    std::exit(m_Wrong.empty() ? 0 : 1);
  }

 private:
  std::vector<std::string> m_Wrong;
};

constexpr const char* kInCallback = "from inside a callback of the module while tn_module_frame";
constexpr const char* kOtherThread = "a thread other than the module's main thread";
constexpr const char* kDestroyed = "the module of this handle was destroyed";

class ModuleMisuseTest : public ModuleHarness {
 public:
  // Runs action once inside the host's answer to the module's first request (the app
  // version, asked in the launch's first frame): the host's code on the module's stack.
  void InsideCallback(std::function<void()> action) {
    Respond("config.getAppVersion", [this, action](const json::value&) {
      if (!m_Done) {
        m_Done = true;
        action();
      }
      return json::value{{"appVersion", "1.0.0"}, {"appVersionCode", 1}, {"buildType", "ci"}};
    });
  }
  // The module still works: frames run, a send is taken, and destroy ends it.
  void StillWorks(Findings& f) {
    for (int i = 0; i < 3; ++i) {
      f.Expect(tn_module_frame(module(), 1.0 / 60) == TN_OK,
               std::string("a later frame fails: ") + tn_last_error());
    }
    f.Succeeded("tn_module_frame");
    f.Expect(tn_module_send(module(), Receiver, "OnNativeMessage", "{}") == TN_OK,
             "a later send is refused");
    tn_module_destroy(module());
    f.Succeeded("tn_module_destroy");
  }
  bool m_Done = false;
};

using Case = std::function<void(ModuleMisuseTest&, Findings&)>;

TEST_F(ModuleMisuseTest, MisuseIsRefusedWithItsCodeAndTheModuleRunsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::pair<std::string, Case>> cases = {
      {"a frame from a callback runs nothing",
       [](ModuleMisuseTest& t, Findings& f) {
         int code = -1;
         std::string error;
         t.InsideCallback([&] {
           code = tn_module_frame(t.module(), 1.0 / 60);
           error = tn_last_error();
         });
         t.Create();
         f.Expect(tn_module_frame(t.module(), 1.0 / 60) == TN_OK, "the first frame failed");
         f.Expect(t.m_Done, "the host was never called back");
         f.Refused(code, TN_ERR_REENTRANT, "tn_module_frame", kInCallback, error);
         t.StillWorks(f);
       }},
      {"quit and destroy from a callback are refused and the module runs on",
       [](ModuleMisuseTest& t, Findings& f) {
         std::string quitError, destroyError, rateError = "not asked";
         t.InsideCallback([&] {
           tn_module_quit(t.module());
           quitError = tn_last_error();
           tn_module_destroy(t.module());
           destroyError = tn_last_error();
           (void)tn_module_target_frame_rate(t.module());  // a query is fine here
           rateError = tn_last_error();
         });
         t.Create();
         f.Expect(tn_module_frame(t.module(), 1.0 / 60) == TN_OK, "the first frame failed");
         f.Expect(quitError.rfind("tn_module_quit: called from inside a callback", 0) == 0,
                  "quit from a callback: \"" + quitError + "\"");
         f.Expect(destroyError.rfind("tn_module_destroy: called from inside a callback", 0) == 0,
                  "destroy from a callback: \"" + destroyError + "\"");
         f.Expect(rateError.empty(), "the frame rate asked from a callback: " + rateError);
         t.StillWorks(f);
       }},
      {"frame, quit and destroy from a second thread do nothing",
       [](ModuleMisuseTest& t, Findings& f) {
         t.Create();
         int frame = -1, rate = -1;
         std::string quitError, destroyError, rateError;
         int send = -1;
         std::thread([&] {
           frame = tn_module_frame(t.module(), 1.0 / 60);
           f.Refused(frame, TN_ERR_WRONG_THREAD, "tn_module_frame", kOtherThread);
           tn_module_quit(t.module());
           quitError = tn_last_error();
           tn_module_destroy(t.module());
           destroyError = tn_last_error();
           rate = tn_module_target_frame_rate(t.module());
           rateError = tn_last_error();
           send = tn_module_send(t.module(), Receiver, "OnNativeMessage", "{}");  // any thread
           f.Succeeded("tn_module_send from a second thread");
         }).join();
         f.Expect(quitError.rfind("tn_module_quit: called on a thread other", 0) == 0,
                  "quit from a second thread: \"" + quitError + "\"");
         f.Expect(destroyError.rfind("tn_module_destroy: called on a thread other", 0) == 0,
                  "destroy from a second thread: \"" + destroyError + "\"");
         f.Expect(
             rate == 60 && rateError.find(kOtherThread) != std::string::npos,
             "the frame rate from a second thread: " + std::to_string(rate) + ", " + rateError);
         f.Expect(send == TN_OK, "a send from a second thread was refused");
         t.StillWorks(f);
       }},
      {"every call with a destroyed handle is refused, also after a new create",
       [](ModuleMisuseTest& t, Findings& f) {
         tn_module* old = t.Create();
         f.Expect(tn_module_frame(old, 1.0 / 60) == TN_OK, "the first frame failed");
         tn_module_destroy(old);
         f.Succeeded("tn_module_destroy");
         for (int round = 0; round < 2; ++round) {
           f.Refused(tn_module_frame(old, 1.0 / 60), TN_ERR_DESTROYED, "tn_module_frame",
                     kDestroyed);
           f.Refused(tn_module_send(old, Receiver, "OnNativeMessage", "{}"), TN_ERR_DESTROYED,
                     "tn_module_send", kDestroyed);
           f.Expect(tn_module_target_frame_rate(old) == 60, "a destroyed module's rate is not 60");
           f.Said("tn_module_target_frame_rate", kDestroyed);
           using VoidCall = void (*)(tn_module*);
           const std::pair<const char*, VoidCall> voids[] = {
               {"tn_module_low_memory", &tn_module_low_memory},
               {"tn_module_quit", &tn_module_quit},
               {"tn_module_destroy", &tn_module_destroy}};
           for (const auto& [name, call] : voids) {
             call(old);
             f.Said(name, kDestroyed);
           }
           if (round == 0) {
             // A new module, perhaps at the old one's address: the old handle stays refused.
             f.Expect(t.Create() != old, "the new module was given the old handle");
           }
         }
         t.StillWorks(f);
       }},
      {"sends of other threads that overlap a destroy are taken or refused, never lost in it",
       [](ModuleMisuseTest& t, Findings& f) {
         tn_module* m = t.Create();
         std::atomic<int> started{0};
         std::vector<std::string> wrong(4);
         std::vector<std::thread> senders;
         for (size_t i = 0; i < wrong.size(); ++i) {
           senders.emplace_back([&, i] {
             ++started;
             for (;;) {
               const int code = tn_module_send(m, Receiver, "OnNativeMessage", "{}");
               if (code == TN_ERR_DESTROYED) return;
               if (code != TN_OK && code != TN_ERR_QUEUE_FULL) {
                 wrong[i] = std::to_string(code) + " " + tn_last_error();
                 return;
               }
             }
           });
         }
         while (started < 4) std::this_thread::yield();
         f.Expect(tn_module_frame(m, 1.0 / 60) == TN_OK, "a frame under the flood failed");
         tn_module_destroy(m);  // returns once no send is inside the module
         f.Succeeded("tn_module_destroy");
         for (std::thread& s : senders) s.join();
         for (const std::string& w : wrong) f.Expect(w.empty(), "a send overlapping destroy: " + w);
         t.Create();
         t.StillWorks(f);
       }},
      {"the background-work count is refused where a frame would be",
       [](ModuleMisuseTest& t, Findings& f) {
         int inside = 0;
         std::string insideError;
         t.InsideCallback([&] {
           inside = tn_module_background_work(t.module());
           insideError = tn_last_error();
         });
         f.Expect(tn_module_background_work(nullptr) == -1, "NULL was counted");
         f.Said("tn_module_background_work", "NULL");
         tn_module* m = t.Create();
         f.Expect(tn_module_background_work(m) >= 0, "the main thread was refused");
         f.Succeeded("tn_module_background_work");
         f.Expect(tn_module_frame(m, 1.0 / 60) == TN_OK, "the first frame failed");
         f.Refused(inside, -1, "tn_module_background_work", kInCallback, insideError);
         int other = 0;
         std::string otherError;
         std::thread([&] {
           other = tn_module_background_work(m);
           otherError = tn_last_error();
         }).join();
         f.Refused(other, -1, "tn_module_background_work", kOtherThread, otherError);
         tn_module_destroy(m);
         f.Refused(tn_module_background_work(m), -1, "tn_module_background_work", kDestroyed);
         t.Create();
         t.StillWorks(f);
       }},
      {"a message that can never fit the queue is refused as too large",
       [](ModuleMisuseTest& t, Findings& f) {
         t.config()["messageQueueMaxBytes"] = 65536;
         t.Create();
         const std::string huge(70000, 'x');
         f.Refused(tn_module_send(t.module(), Receiver, "OnNativeMessage", huge.c_str()),
                   TN_ERR_TOO_LARGE, "tn_module_send", "sending it again cannot help");
         // Fits alone but not now: full, until a frame delivers the rest.
         const std::string half(40000, 'x');
         f.Expect(tn_module_send(t.module(), "Nobody", "OnNativeMessage", half.c_str()) == TN_OK,
                  "a message that fits was refused");
         f.Refused(tn_module_send(t.module(), "Nobody", "OnNativeMessage", half.c_str()),
                   TN_ERR_QUEUE_FULL, "tn_module_send", "send it again after a frame");
         t.StillWorks(f);
       }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(
        {
          Findings findings;
          run(*this, findings);
          // The child exits without the fixture's destructor: remove its folder here.
          std::error_code ec;
          std::filesystem::remove_all(dir(), ec);
          findings.ExitWithThem();
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tn::test
