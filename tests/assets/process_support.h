#pragma once
// Child processes for the asset tests: nginx on a free loopback port, and this test
// program itself run as a child that can be killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/assets/test_support.h"

// POSIX leaves it to the program to declare this variable; Spawn copies it.
extern char** environ;

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace tn::assets;

// A port nothing listens on now; throws when the system hands out none.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(err));
  return ntohs(addr.sin_port);
}

inline bool CanConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Returns the child's id, or -1 when the spawn fails. args must not be empty: args[0] is also the
// program's path, and posix_spawn does not search PATH for it. The caller has to wait for the
// child.
inline pid_t Spawn(const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& e : extraEnv) envStrings.push_back(e);
  // Pointers are taken only once envStrings is complete, since a growing vector moves its strings
  // and would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// nginx serving `root` on a free loopback port, with its own prefix and configuration;
// stopped (and waited for) on destruction.
class NginxServer {
 public:
  // With a certificate, serves https with HTTP/2 and logs "<connection> <protocol> <uri>"
  // per request to <prefix>/logs/access.log.
  NginxServer(const fs::path& root, const fs::path& prefix, const fs::path& certificate = {},
              const fs::path& certificateKey = {}) {
    m_Tls = !certificate.empty();
    fs::create_directories(prefix / "logs");
    m_Port = FreeLoopbackPort();
    const std::string p = prefix.string();
    // With daemon and master process off, the spawned process is itself the server, so m_Pid is
    // the one to signal and wait for.
    WriteText(prefix / "nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\n"
              "error_log " +
                  p + "/logs/error.log;\npid " + p +
                  "/nginx.pid;\n"
                  "events { worker_connections 512; }\n"
                  "http {\n  log_format conn '$connection $server_protocol $uri';\n" +
                  (m_Tls ? "  access_log " + p + "/logs/access.log conn;\n"
                         : std::string("  access_log off;\n")) +
                  "  sendfile on;\n  keepalive_requests 100000;\n"
                  "  client_body_temp_path " +
                  p + "/body;\n  proxy_temp_path " + p +
                  "/proxy;\n"
                  "  fastcgi_temp_path " +
                  p + "/fastcgi;\n  uwsgi_temp_path " + p +
                  "/uwsgi;\n"
                  "  scgi_temp_path " +
                  p +
                  "/scgi;\n"
                  "  server {\n    listen 127.0.0.1:" +
                  std::to_string(m_Port) + (m_Tls ? " ssl http2" : "") + ";\n" +
                  (m_Tls ? "    ssl_certificate " + certificate.string() +
                               ";\n    ssl_certificate_key " + certificateKey.string() + ";\n"
                         : std::string()) +
                  "    root " + root.string() + ";\n  }\n}\n");
    m_Pid = Spawn({TN_NGINX, "-p", p, "-c", p + "/nginx.conf"});
    // Up to 500 tries 10 ms apart, about 5 s; a failed spawn skips the wait. Running out of tries
    // is not reported here, so ask running().
    for (int i = 0; i < 500 && m_Pid > 0 && !CanConnect(m_Port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~NginxServer() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (m_Pid > 0) {
      ::kill(m_Pid, SIGTERM);
      int status = 0;
      ::waitpid(m_Pid, &status, 0);
    }
  }
  bool running() const { return m_Pid > 0 && CanConnect(m_Port); }
  std::string base() const {
    return (m_Tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_Port);
  }
  int port() const { return m_Port; }

 private:
  int m_Port = 0;
  pid_t m_Pid = -1;
  bool m_Tls = false;
};

}  // namespace tn::test
