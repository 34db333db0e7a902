package com.tovana.demo;

import com.tovana.module.Module;
import com.tovana.module.ModuleException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * Boots the demo package in a JVM: java -Djava.library.path=LIBDIR -cp JARS
 * com.tovana.demo.DemoHost DEMO_DIR [DATA_DIR]. Runs frames in real time at the module's
 * target frame rate until one second after the launch completes, at most 30 s.
 */
public final class DemoHost {
  public static void main(String[] args) throws ModuleException, InterruptedException {
    if (args.length < 1) {
      System.err.println("usage: DemoHost DEMO_DIR [DATA_DIR]");
      System.exit(2);
    }
    Path demo = Path.of(args[0]);
    Path data = args.length > 1 ? Path.of(args[1]) : demo.resolve("jvmdata");
    HostApp host = new HostApp(true);
    String device = "{\"platform\":\"Android\",\"systemMemoryMb\":6144,\"processorCount\":8}";
    try (Module module = Module.create(config(demo, data, "steady", device))) {
      host.attach(module);
      // Frames at the rate the module asks for, as a real host paces them, until one
      // second after the launch completes (at most 30 s).
      long start = System.nanoTime();
      long next = start;
      long completedAt = -1;
      while (System.nanoTime() - start < 30_000_000_000L) {
        long frameNanos = 1_000_000_000L / module.targetFrameRate();
        module.frame(frameNanos / 1e9);
        if (host.logoCompleted && completedAt < 0) completedAt = System.nanoTime();
        if (completedAt >= 0 && System.nanoTime() - completedAt > 1_000_000_000L) break;
        if (host.launchFailure != null) break;
        next += frameNanos;
        long sleep = next - System.nanoTime();
        if (sleep > 0) Thread.sleep(sleep / 1_000_000, (int) (sleep % 1_000_000));
      }
      module.quit();
    }
    System.out.println(
        "DemoHost: " + host.envelopes.size() + " envelopes; launch "
            + (host.logoCompleted ? "completed" : "not completed"));
    System.exit(host.logoCompleted ? 0 : 1);
  }

  /**
   * A loopback port that refuses connections: the creator base URLs of a demo launch, so
   * that, as with tn-host, no run reaches a server outside the machine.
   */
  public static final String REFUSING_BASE_URL = "http://127.0.0.1:1";

  /** The module's configuration for a demo folder (as tn-host builds it). */
  public static String config(Path demo, Path data, String clock, String deviceJson) {
    JSONObject c = new JSONObject();
    try {
      c.put("builtinDir", demo.resolve("builtin").toString());
      c.put("dataDir", data.toString());
      c.put("clock", clock);
      c.put("device", new JSONObject(deviceJson));
      c.put("creatorBaseUrlProduction", REFUSING_BASE_URL);
      c.put("creatorBaseUrlNonProduction", REFUSING_BASE_URL);
      Path key = demo.resolve("package_public.pem");
      if (Files.isRegularFile(key)) c.put("packagePublicKeyFile", key.toString());
    } catch (JSONException e) {
      throw new IllegalArgumentException("device: " + e.getMessage(), e);
    }
    return c.toString();
  }
}
