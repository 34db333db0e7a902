package com.tovana.test;

import com.tovana.demo.DemoHost;
import com.tovana.demo.HostApp;
import com.tovana.demo.Json;
import com.tovana.module.Module;
import com.tovana.module.ModuleCallException;
import com.tovana.module.ModuleException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The module in a real JVM through the JNI library: boots the demo package and checks
 * what crosses JNI in both directions. Run with the realtime console's jar left out of the
 * class path. Prints "N passed, M failed"; exits 1 on any failure.
 */
public final class JniHostTest {
  private static int passed;
  private static final List<String> failures = new ArrayList<>();

  private static void check(boolean ok, String what) {
    if (ok) {
      passed++;
    } else {
      failures.add(what);
      System.out.println("FAILED: " + what);
    }
  }

  private static boolean contains(List<String> lines, String text) {
    synchronized (lines) {
      return lines.stream().anyMatch(l -> l.contains(text));
    }
  }

  @SuppressWarnings("unchecked")
  private static Map<String, Object> responseTo(HostApp host, long id) {
    synchronized (host.envelopes) {
      for (String e : host.envelopes) {
        Map<String, Object> m = (Map<String, Object>) Json.parse(e);
        if (m.get("method") == null && Long.valueOf(id).equals(m.get("id"))) return m;
      }
    }
    return null;
  }

  public static void main(String[] args) throws Exception {
    Path demo = Path.of(args[0]);
    Path data = Files.createTempDirectory("tn_jni_host");
    HostApp host = new HostApp(false);

    try {
      Module.create("{\"builtinDir\":\"/no/such/folder\",\"dataDir\":\"" + data + "\"}").close();
      check(false, "a bad configuration is refused");
    } catch (ModuleException e) {
      check(e.getMessage().contains("builtinDir"), "the refusal names the member: " + e.getMessage());
    }

    String device = "{\"platform\":\"Android\",\"systemMemoryMb\":4096,\"processorCount\":8}";
    try (Module module = Module.create(DemoHost.config(demo, data, "manual", device))) {
      host.attach(module);
      check(module.targetFrameRate() == 30, "a 4 GB phone counts as low-end: 30 frames per second");
      // Module time moves 1/60 s a frame; the package's file checks run on worker threads in
      // real time, so frames leave them a moment (at most a minute of real time in all).
      long deadline = System.nanoTime() + 60_000_000_000L;
      while (!host.logoCompleted && System.nanoTime() < deadline) {
        module.frame(1.0 / 60);
        Thread.sleep(1);
      }
      check(host.logoCompleted, "the launch's logo completion arrives in onUnityMessage");
      check(!host.progress.isEmpty() && host.progress.get(0) == 0.0, "progress starts at 0");
      boolean monotonic = true;
      for (int i = 1; i < host.progress.size(); i++)
        monotonic &= host.progress.get(i) >= host.progress.get(i - 1);
      check(monotonic && host.progress.size() > 3, "progress arrives and never goes down");
      check(contains(host.console, "Native app version received version: 1.44.0"),
          "the host's answer to config.getAppVersion reaches the module");

      // The realtime console class is not on this class path: looked up once, never again.
      String realtime = "com.tovana.app.unity.bridge.UnityRealtimeLogBridge";
      check(Module.hostClassLookups(realtime) == 1,
          "a missing host class is looked up once, got " + Module.hostClassLookups(realtime));
      check(Module.hostClassLookups("com.tovana.app.unity.bridge.UnityBridge") == 1,
          "a present host class is looked up once");

      // Unreadable text from the host, once the launch's log lines have quietened: the
      // structured warning reaches the host log through the crash bridge.
      module.frame(2.0);
      module.frame(2.0);  // the host log takes one line per 0.3 s: let the launch's lines pass
      module.send("TNAOTManager", "OnNativeMessage", "not an envelope");
      module.frame(1.0 / 60);
      check(contains(host.hostLog, "\"failure\":\"parse_error\""),
          "a structured warning arrives in the host log: " + host.hostLog);

      // A request sent from a thread that is not the module's, with an emoji in its name:
      // delivered at the next frame, answered with the name intact both ways.
      String method = "demo.wave\uD83D\uDC4B";
      Thread sender =
          new Thread(
              () ->
                  module.send("TNAOTManager", "OnNativeMessage",
                      "{\"id\":900,\"method\":" + Json.quote(method) + ",\"params\":{}}"));
      sender.start();
      sender.join();
      check(responseTo(host, 900) == null, "nothing is delivered before the next frame");
      module.frame(1.0 / 60);
      Map<String, Object> answer = responseTo(host, 900);
      check(answer != null, "a message from another Java thread is delivered at the next frame");
      if (answer != null) {
        Map<String, Object> error = (Map<String, Object>) answer.get("error");
        check(error != null && String.valueOf(error.get("message")).contains(method),
            "the emoji survives both directions: " + answer);
      }

      // A Java method that throws is a failed call, and the module goes on.
      int failedBefore = Module.failedHostCalls();
      host.throwOn = "\"id\":901";
      module.send("TNAOTManager", "OnNativeMessage", "{\"id\":901,\"method\":\"demo.x\"}");
      module.frame(1.0 / 60);
      host.throwOn = null;
      check(Module.failedHostCalls() == failedBefore + 1, "a throwing Java method is a failed call");
      module.send("TNAOTManager", "OnNativeMessage", "{\"id\":902,\"method\":\"demo.y\"}");
      module.frame(1.0 / 60);
      check(responseTo(host, 902) != null, "the bridge works after a failed call");

      // Closing from inside a callback (here the console listener, while a frame logs) or
      // from another thread is refused, and the module stays open and usable.
      List<String> refusals = new ArrayList<>();
      Module.setConsoleListener(
          (channel, text) -> {
            try {
              module.close();
              refusals.add("closed");
            } catch (IllegalStateException e) {
              refusals.add(e.getMessage());
            }
          });
      module.send("NoSuchObject", "OnNativeMessage", "{}");  // its warning line calls back
      module.frame(1.0 / 60);
      Module.setConsoleListener((channel, text) -> host.console.add(text));
      check(!refusals.isEmpty()
              && refusals.stream().allMatch(r -> r.startsWith("tn_module_destroy: called from inside a callback")),
          "close from a callback is refused: " + refusals);
      Thread closer =
          new Thread(
              () -> {
                try {
                  module.close();
                  refusals.add("closed from another thread");
                } catch (IllegalStateException e) {
                  refusals.add(e.getMessage());
                }
              });
      closer.start();
      closer.join();
      check(refusals.get(refusals.size() - 1).startsWith("tn_module_destroy: called on a thread other"),
          "close from another thread is refused: " + refusals.get(refusals.size() - 1));
      try {
        module.frame(Double.NaN);
        check(false, "a NaN frame delta is refused");
      } catch (ModuleCallException e) {
        check(e.code() == Module.ERR_BAD_DELTA, "a refused frame carries its code: " + e.code());
      }
      module.frame(1.0 / 60);
      check(Module.lastError().isEmpty(), "the module runs on after the refusals");
      check(Module.abiVersion() == Module.ABI_VERSION, "the library speaks ABI " + Module.abiVersion());
      module.quit();
    }
    System.out.println(passed + " passed, " + failures.size() + " failed");
    System.exit(failures.isEmpty() ? 0 : 1);
  }
}
