package com.tovana.demo;

import com.tovana.app.unity.bridge.UnityBridge;
import com.tovana.app.utils.UnityCrashlyticsBridge;
import com.tovana.bridge.Bridge;
import com.tovana.bridge.NativeApi;
import com.tovana.bridge.Records.UnityBridgeConfigAppVersionResult;
import com.tovana.bridge.Records.UnityBridgeConfigSetResourceVersionParams;
import com.tovana.bridge.Records.UnityBridgeEmpty;
import com.tovana.bridge.Records.UnityBridgeLifecycleLaunchFailed;
import com.tovana.bridge.Records.UnityBridgeLifecycleLogoCompleted;
import com.tovana.bridge.Records.UnityBridgeLifecycleLogoProgress;
import com.tovana.bridge.Records.UnityBridgeLoggingWrite;
import com.tovana.module.Module;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Plays the native app around the module, as a JVM host would: serves the three host
 * classes, answers the module's own requests ("config.getAppVersion",
 * "config.setResourceVersion") and follows the launch through the typed bridge
 * (com.tovana.bridge), and records what arrives, for the demo host and the tests.
 */
public final class HostApp {
  public final List<String> envelopes = Collections.synchronizedList(new ArrayList<>());
  public final List<Double> progress = Collections.synchronizedList(new ArrayList<>());
  public final List<String> crashLog = Collections.synchronizedList(new ArrayList<>());
  public final List<String> hostLog = Collections.synchronizedList(new ArrayList<>());
  public final List<String> console = Collections.synchronizedList(new ArrayList<>());
  public volatile boolean logoCompleted;
  /** The launch's failure, if it stopped ("launchFailed"). */
  public volatile UnityBridgeLifecycleLaunchFailed launchFailure;
  public volatile String appVersion = "1.44.0";
  /** An envelope containing this text makes onUnityMessage throw (to test failed calls). */
  public volatile String throwOn;
  private volatile Bridge bridge;
  private final boolean print;

  public HostApp(boolean print) {
    this.print = print;
    UnityBridge.setListener(this::onEnvelope);
    UnityCrashlyticsBridge.setSink(
        new UnityCrashlyticsBridge.Sink() {
          @Override
          public void log(String line) {
            crashLog.add(line);
          }

          @Override
          public void recordNonFatal(String tag, String message, String stackTrace) {
            crashLog.add("non-fatal " + tag + ": " + message);
          }

          @Override
          public void setUserId(String userId) {}
        });
    try {
      RealtimeConsole.install();
    } catch (NoClassDefFoundError absent) {
      // This app ships without the realtime console: the module finds no such class.
    }
    Module.setConsoleListener(
        (channel, text) -> {
          console.add(text);
          if (print) System.out.println("[console " + channel + "] " + text);
        });
  }

  public void attach(Module m) {
    bridge = Bridge.over(m).serve(NativeApi.config(new ConfigAnswers())).serve(NativeApi.events(new LaunchEvents()));
  }

  /** The typed bridge over the attached module (null before attach). */
  public Bridge bridge() {
    return bridge;
  }

  private void onEnvelope(String text) {
    envelopes.add(text);
    String trigger = throwOn;
    if (trigger != null && text.contains(trigger)) throw new IllegalStateException("host refused");
    Bridge b = bridge;
    if (b != null) b.onUnityMessage(text);
  }

  /** The module's own requests of the launch; every other config request is "method_not_found". */
  private final class ConfigAnswers implements NativeApi.Config {
    @Override
    public UnityBridgeConfigAppVersionResult getAppVersion(UnityBridgeEmpty params) {
      UnityBridgeConfigAppVersionResult r = new UnityBridgeConfigAppVersionResult();
      r.appVersion = appVersion;
      r.appVersionCode = 144;
      r.buildType = "debug";
      return r;
    }

    @Override
    public UnityBridgeEmpty setResourceVersion(UnityBridgeConfigSetResourceVersionParams params) {
      return new UnityBridgeEmpty();
    }
  }

  /** The launch as typed events. */
  private final class LaunchEvents implements NativeApi.Events {
    @Override
    public void onLogoProgress(UnityBridgeLifecycleLogoProgress event) {
      progress.add(event.progress);
      if (print) System.out.printf("[launch] progress %.2f%n", event.progress);
    }

    @Override
    public void onLogoCompleted(UnityBridgeLifecycleLogoCompleted event) {
      logoCompleted = true;
      if (print) System.out.println("[launch] logo completed: the start scene runs");
    }

    @Override
    public void onLaunchFailed(UnityBridgeLifecycleLaunchFailed event) {
      launchFailure = event;
      if (print) System.out.println("[launch] failed: " + event.reason + " (package " + event.packageVersion + ")");
    }

    @Override
    public void onLoggingWrite(UnityBridgeLoggingWrite event) {
      hostLog.add(String.valueOf(event.json));
    }
  }
}
