/* A complete minimal host of the module, in C: boots the package built into BUILTIN_DIR,
   answers the two requests the launch makes of the host, prints the launch's progress,
   and ends when the logo is complete (exit 0) or the launch stops or takes too long
   (exit 1).

     minimal_host BUILTIN_DIR DATA_DIR PUBLIC_KEY_PEM [CREATOR_BASE_URL [SECONDS]]

   Build it against an installed module with either of:
     cc minimal_host.c $(pkg-config --cflags --libs tovana_module) -o minimal_host
     find_package(tovana_module) ... target_link_libraries(minimal_host tovana::module)

   A real host reads envelopes with its JSON library; this one relies on the layout the
   module writes ({"method","params"} for notifications, {"method","params","id"} for
   requests, compact, in that order) to stay short. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tovana/module.h>

#define BRIDGE_CLASS "com.tovana.app.unity.bridge.UnityBridge"

static tn_module *g_module;
static int g_launch_ended; /* 1: logo completed, 2: the launch stopped */

/* The method of an envelope the module sent, or "" for one without. */
static void method_of(const char *envelope, char *out, size_t size) {
  const char *prefix = "{\"method\":\"";
  out[0] = '\0';
  if (strncmp(envelope, prefix, strlen(prefix)) == 0) {
    const char *name = envelope + strlen(prefix);
    const char *end = strchr(name, '"');
    size_t length = end ? (size_t)(end - name) : 0;
    if (length < size) {
      memcpy(out, name, length);
      out[length] = '\0';
    }
  }
}

/* A request's id: its last member, so the text ends with ,"id":N} (-1 for a notification). */
static long long request_id(const char *envelope) {
  const char *found = NULL;
  for (const char *p = strstr(envelope, ",\"id\":"); p; p = strstr(p + 1, ",\"id\":")) found = p;
  if (!found) return -1;
  char *end = NULL;
  long long id = strtoll(found + 6, &end, 10);
  return end && end[0] == '}' && end[1] == '\0' ? id : -1;
}

static void answer(long long id, const char *member, const char *value) {
  char text[512];
  snprintf(text, sizeof text, "{\"id\":%lld,\"%s\":%s}", id, member, value);
  /* Sending from inside a callback is fine: it is delivered at the next frame. */
  if (tn_module_send(g_module, "TNAOTManager", "OnNativeMessage", text) != TN_OK)
    fprintf(stderr, "host: %s\n", tn_last_error());
}

/* Every envelope the module sends arrives here, on the main thread, during a frame. */
static void on_envelope(const char *envelope) {
  char method[128];
  method_of(envelope, method, sizeof method);
  long long id = request_id(envelope);
  if (id >= 0) {
    if (strcmp(method, "config.getAppVersion") == 0) {
      answer(id, "result", "{\"appVersion\":\"1.0.0\",\"appVersionCode\":100,\"buildType\":\"release\"}");
    } else if (strcmp(method, "config.setResourceVersion") == 0) {
      answer(id, "result", "{}"); /* the host would remember the versions it was told */
    } else {
      answer(id, "error", "{\"code\":\"method_not_found\",\"message\":\"not served by this host\"}");
    }
  } else if (strcmp(method, "system.unityLifecycle") == 0) {
    const char *progress = strstr(envelope, "\"progress\":");
    if (strstr(envelope, "\"phase\":\"logoProgress\"") && progress) {
      printf("host: launch progress %.2f\n", atof(progress + strlen("\"progress\":")));
    } else if (strstr(envelope, "\"phase\":\"logoCompleted\"")) {
      printf("host: logo completed\n");
      g_launch_ended = 1;
    } else if (strstr(envelope, "\"phase\":\"launchFailed\"")) {
      printf("host: the launch stopped: %s\n", envelope);
      g_launch_ended = 2;
    }
  }
  /* "system.setPref" and "logging.write" are notifications a host keeps or logs. */
}

static int call_static(void *user, const char *class_name, const char *method, int argc,
                       const char *const *argv, int *out_bool) {
  (void)user;
  (void)out_bool;
  /* This host has the bridge class only: the module then leaves the realtime console and
     the crash reporter alone. */
  if (strcmp(class_name, BRIDGE_CLASS) != 0) return TN_CALL_NO_CLASS;
  if (method == NULL) return TN_CALL_OK; /* the module asks whether the class exists */
  if (strcmp(method, "onUnityMessage") == 0 && argc == 1 && argv[0]) {
    on_envelope(argv[0]);
    return TN_CALL_OK;
  }
  return TN_CALL_FAILED;
}

static void console(void *user, int channel, const char *text) {
  static const char *const kChannels[] = {"log", "warning", "error"};
  (void)user;
  printf("module %s: %s\n", kChannels[channel >= 0 && channel <= 2 ? channel : 2], text);
}

/* text as the inside of a JSON string: paths may hold quotes and backslashes. */
static void json_escape(const char *text, char *out, size_t size) {
  size_t n = 0;
  for (; *text && n + 7 < size; ++text) {
    unsigned char c = (unsigned char)*text;
    if (c == '"' || c == '\\') {
      out[n++] = '\\';
      out[n++] = (char)c;
    } else if (c < 0x20) {
      n += (size_t)snprintf(out + n, size - n, "\\u%04x", c);
    } else {
      out[n++] = (char)c;
    }
  }
  out[n] = '\0';
}

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s BUILTIN_DIR DATA_DIR PUBLIC_KEY_PEM [CREATOR_BASE_URL [SECONDS]]\n",
            argv[0]);
    return 2;
  }
  /* The header this host was built with must describe the library it runs with. */
  if (tn_module_abi_version() != TN_ABI_VERSION) {
    fprintf(stderr, "host: the module speaks ABI %d, this host ABI %d\n", tn_module_abi_version(),
            TN_ABI_VERSION);
    return 1;
  }
  char builtin[1024], data[1024], key[1024], url[1024], config[8192];
  json_escape(argv[1], builtin, sizeof builtin);
  json_escape(argv[2], data, sizeof data);
  json_escape(argv[3], key, sizeof key);
  json_escape(argc > 4 ? argv[4] : "https://creator.tovana.com", url, sizeof url);
  snprintf(config, sizeof config,
           "{\"builtinDir\":\"%s\",\"dataDir\":\"%s\",\"packagePublicKeyFile\":\"%s\","
           "\"creatorBaseUrlProduction\":\"%s\","
           "\"device\":{\"platform\":\"Android\",\"model\":\"Minimal host\","
           "\"systemMemoryMb\":6144,\"processorCount\":8}}",
           builtin, data, key, url);

  g_module = tn_module_create(config, call_static, console, NULL);
  if (!g_module) {
    fprintf(stderr, "host: the module did not start: %s\n", tn_last_error());
    return 1;
  }
  const double limit = argc > 5 ? atof(argv[5]) : 30.0;
  const double start = now_seconds();
  while (!g_launch_ended && now_seconds() - start < limit) {
    if (tn_module_frame(g_module, 0) != TN_OK) { /* delta is only read by the manual clock */
      fprintf(stderr, "host: %s\n", tn_last_error());
      break;
    }
    /* Pace frames at the rate the module asks for (a real host follows its display). */
    const long frame_ns = 1000000000L / tn_module_target_frame_rate(g_module);
    const struct timespec pause = {0, frame_ns};
    nanosleep(&pause, NULL);
  }
  tn_module_quit(g_module);
  tn_module_destroy(g_module);
  if (tn_last_error()[0] != '\0') fprintf(stderr, "host: %s\n", tn_last_error());
  if (g_launch_ended != 1) {
    fprintf(stderr, "host: the launch did not complete\n");
    return 1;
  }
  return 0;
}
