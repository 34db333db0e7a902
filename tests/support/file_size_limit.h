#pragma once
// FileSizeLimit: while it lives, every write of this process past `bytes` in a file fails
// with EFBIG ("File too large"), as a full disk fails it, on the real disk and without
// root's exemptions. SIGXFSZ is ignored so the write returns the error instead of ending
// the process.
//
//   { tn::test::FileSizeLimit limit(1); EXPECT_FALSE(prefs.Save()); }

#include <sys/resource.h>

#include <csignal>

namespace tn::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_Old);
    struct rlimit tiny = m_Old;
    tiny.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_Old);
    std::signal(SIGXFSZ, m_OldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit m_Old {};
  void (*m_OldHandler)(int) = nullptr;
};

}  // namespace tn::test
