package com.tovana.test;

import static com.tovana.test.Checks.check;
import static com.tovana.test.Checks.errorOf;

import com.tovana.demo.DemoHost;
import com.tovana.demo.HostApp;
import com.tovana.bridge.BridgeError;
import com.tovana.bridge.Records.UnityBridgeDebugUnityConsoleVisibleParams;
import com.tovana.bridge.Records.UnityBridgeDebugUnityConsoleVisibleResult;
import com.tovana.bridge.Records.UnityBridgeEmpty;
import com.tovana.module.Module;
import com.tovana.module.ModuleCallException;
import com.tovana.module.ModuleException;
import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The module in a real JVM through the JNI library: boots the demo package and checks
 * what crosses JNI in both directions. Run with the realtime console's jar left out of the
 * class path. Prints "N passed, M failed"; exits 1 on any failure.
 */
public final class JniHostTest {
  private static boolean contains(List<String> lines, String text) {
    synchronized (lines) {
      return lines.stream().anyMatch(l -> l.contains(text));
    }
  }

  private static JSONObject responseTo(HostApp host, long id) throws JSONException {
    synchronized (host.envelopes) {
      for (String e : host.envelopes) {
        JSONObject m = new JSONObject(e);
        if (!m.has("method") && m.optLong("id", -1) == id) return m;
      }
    }
    return null;
  }

  /** Runs frames until the future is done (at most 10 s of real time). */
  private static void frameUntilDone(Module module, CompletableFuture<?> f) throws Exception {
    long deadline = System.nanoTime() + 10_000_000_000L;
    while (!f.isDone() && System.nanoTime() < deadline) {
      module.frame(1.0 / 60);
      Thread.sleep(1);
    }
  }

  /** A loopback server that takes connections and never answers them. */
  private static final class SilentServer implements AutoCloseable {
    private final ServerSocket socket = new ServerSocket(0, 50, InetAddress.getLoopbackAddress());
    private final List<Socket> held = Collections.synchronizedList(new ArrayList<>());

    SilentServer() throws IOException {
      Thread acceptor =
          new Thread(
              () -> {
                try {
                  while (true) held.add(socket.accept());
                } catch (IOException closed) {
                  // the server is closing
                }
              });
      acceptor.setDaemon(true);
      acceptor.start();
    }

    String base() {
      return "http://127.0.0.1:" + socket.getLocalPort();
    }

    int connections() {
      return held.size();
    }

    @Override
    public void close() throws IOException {
      socket.close();
      synchronized (held) {
        for (Socket s : held) s.close();
      }
    }
  }

  /** The message of the IllegalStateException the call throws, or "no refusal". */
  private static String refusalOf(Runnable call) {
    try {
      call.run();
      return "no refusal";
    } catch (IllegalStateException e) {
      return e.getMessage();
    }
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
      // A typed call before the content's router is attached: the start-up host refuses it.
      CompletableFuture<UnityBridgeDebugUnityConsoleVisibleResult> early =
          host.bridge().unity().debug.getUnityConsoleVisible(new UnityBridgeEmpty());
      // Module time moves 1/60 s a frame; the package's file checks run on worker threads in
      // real time, so frames leave them a moment (at most a minute of real time in all).
      long deadline = System.nanoTime() + 60_000_000_000L;
      while (!host.logoCompleted && System.nanoTime() < deadline) {
        module.frame(1.0 / 60);
        Thread.sleep(1);
      }
      check(host.logoCompleted, "the launch's logo completion arrives in onUnityMessage");
      check(host.launchFailure == null, "the demo launch does not fail");
      BridgeError earlyError = errorOf(early);
      check(earlyError != null && earlyError.code().equals("method_not_found")
              && earlyError.getMessage().contains("Unity bridge registered for 'debug.getUnityConsoleVisible'"),
          "a typed call before the router fails with the module's error: " + earlyError);

      // Typed calls answered by the content's router: set, then read back.
      UnityBridgeDebugUnityConsoleVisibleParams show = new UnityBridgeDebugUnityConsoleVisibleParams();
      show.visible = true;
      CompletableFuture<UnityBridgeDebugUnityConsoleVisibleResult> set =
          host.bridge().unity().debug.setUnityConsoleVisible(show);
      frameUntilDone(module, set);
      check(set.isDone() && !set.isCompletedExceptionally() && set.get().visible,
          "a typed call is answered with its typed result");
      CompletableFuture<UnityBridgeDebugUnityConsoleVisibleResult> get =
          host.bridge().unity().debug.getUnityConsoleVisible(new UnityBridgeEmpty());
      frameUntilDone(module, get);
      check(get.isDone() && !get.isCompletedExceptionally() && get.get().visible,
          "the router kept what the typed call set");
      // A method no domain serves is refused by the router, with its code and message.
      CompletableFuture<Object> refused =
          host.bridge().request("config.getAppVersion", new JSONObject(), java.time.Duration.ofSeconds(5));
      frameUntilDone(module, refused);
      BridgeError refusal = errorOf(refused);
      check(refusal != null && refusal.code().equals("method_not_found")
              && refusal.getMessage().equals("No Unity bridge registered for 'config.getAppVersion'"),
          "a method the router does not serve fails with its error: " + refusal);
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
                      "{\"id\":900,\"method\":" + JSONObject.quote(method) + ",\"params\":{}}"));
      sender.start();
      sender.join();
      check(responseTo(host, 900) == null, "nothing is delivered before the next frame");
      module.frame(1.0 / 60);
      JSONObject answer = responseTo(host, 900);
      check(answer != null, "a message from another Java thread is delivered at the next frame");
      if (answer != null) {
        JSONObject error = answer.optJSONObject("error");
        check(error != null && error.optString("message").contains(method),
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
      List<String> workRefusals = new ArrayList<>();
      Module.setConsoleListener(
          (channel, text) -> {
            try {
              module.close();
              refusals.add("closed");
            } catch (IllegalStateException e) {
              refusals.add(e.getMessage());
            }
            workRefusals.add(refusalOf(module::backgroundWork));
          });
      module.send("NoSuchObject", "OnNativeMessage", "{}");  // its warning line calls back
      module.frame(1.0 / 60);
      Module.setConsoleListener((channel, text) -> host.console.add(text));
      check(!refusals.isEmpty()
              && refusals.stream().allMatch(r -> r.startsWith("tn_module_destroy: called from inside a callback")),
          "close from a callback is refused: " + refusals);
      check(!workRefusals.isEmpty()
              && workRefusals.stream()
                  .allMatch(r -> r.startsWith("tn_module_background_work: called from inside a callback")),
          "backgroundWork from a callback is refused: " + workRefusals);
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

    // Background work: a download from a server that never answers stays in flight and is
    // counted until the module ends it; only the main thread may ask.
    try (SilentServer silent = new SilentServer()) {
      JSONObject config =
          new JSONObject(
              DemoHost.config(demo, Files.createTempDirectory("tn_jni_work"), "manual", device));
      config.put("creatorBaseUrlProduction", silent.base());
      config.put("creatorBaseUrlNonProduction", silent.base());
      try (Module module = Module.create(config.toString())) {
        host.attach(module);
        check(module.backgroundWork() == 0, "no background work before the first frame");
        long deadline = System.nanoTime() + 20_000_000_000L;
        while (silent.connections() == 0 && System.nanoTime() < deadline) {
          module.frame(1.0 / 60);
          Thread.sleep(1);
        }
        check(silent.connections() > 0, "the launch asks the configured server");
        int work = module.backgroundWork();
        check(work >= 1, "the unanswered download counts as background work: " + work);
        String[] other = new String[1];
        Thread asker = new Thread(() -> other[0] = refusalOf(module::backgroundWork));
        asker.start();
        asker.join();
        check(other[0].startsWith("tn_module_background_work: called on a thread other"),
            "backgroundWork from another thread is refused: " + other[0]);
        check(module.backgroundWork() >= 1, "the main thread still gets the count after the refusal");
      }
    }
    System.exit(Checks.summary());
  }
}
