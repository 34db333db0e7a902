// tn-serve: serves one folder over HTTP on the loopback interface, for the demo's package
// server when nginx is not installed. GET and HEAD of files below the folder only (the
// server refuses paths that leave it); runs until SIGINT or SIGTERM.
//
//   tn-serve FOLDER [PORT]     # PORT 0 or none: any free port
//   -> "tn-serve: serving FOLDER on http://127.0.0.1:PORT"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
httplib::Server* g_Server = nullptr;

void Stop(int) {
  if (g_Server != nullptr) g_Server->stop();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tn-serve FOLDER [PORT]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "tn-serve: %s is not a folder\n", folder.c_str());
    return 2;
  }
  const int wanted = argc == 3 ? std::atoi(argv[2]) : 0;
  httplib::Server server;
  if (!server.set_mount_point("/", folder.string())) {
    std::fprintf(stderr, "tn-serve: cannot serve %s\n", folder.c_str());
    return 1;
  }
  const int port = wanted > 0 ? (server.bind_to_port("127.0.0.1", wanted) ? wanted : -1)
                              : server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "tn-serve: cannot listen on 127.0.0.1:%d\n", wanted);
    return 1;
  }
  g_Server = &server;
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  std::printf("tn-serve: serving %s on http://127.0.0.1:%d\n", folder.c_str(), port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
