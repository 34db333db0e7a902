package com.tovana.test;

import com.tovana.bridge.Bridge;
import com.tovana.bridge.BridgeError;
import com.tovana.bridge.NativeApi;
import com.tovana.bridge.Record;
import com.tovana.bridge.RecordJsonException;
import com.tovana.bridge.Records;
import com.tovana.bridge.Records.*;
import java.io.BufferedWriter;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.lang.reflect.ParameterizedType;
import java.lang.reflect.Type;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.function.Function;
import org.json.JSONArray;
import org.json.JSONObject;

/**
 * The Java side of the record conformance check (see tn-record-conformance), and the
 * host bridge's own checks without a module:
 *   roundtrip IN OUT   reads each line's record with fromJson, writes it back with toJson
 *   samples OUT SEED   one sample of every record per variant, filled from the seed
 *   check ORIG BACK    BACK (what the module wrote of ORIG) reads back as the same records
 *   bridge             the envelope layer against a recording sender
 */
public final class RecordConformance {
  public static void main(String[] args) throws Exception {
    int code;
    switch (args.length > 0 ? args[0] : "") {
      case "roundtrip":
        code = roundtrip(Path.of(args[1]), Path.of(args[2]));
        break;
      case "samples":
        code = samples(Path.of(args[1]), Long.parseLong(args[2]));
        break;
      case "check":
        code = check(Path.of(args[1]), Path.of(args[2]));
        break;
      case "bridge":
        code = BridgeChecks.run();
        break;
      default:
        System.err.println("usage: RecordConformance roundtrip IN OUT | samples OUT SEED | check ORIG BACK | bridge");
        code = 2;
    }
    System.exit(code);
  }

  private static List<JSONObject> lines(Path path) throws Exception {
    List<JSONObject> out = new ArrayList<>();
    for (String line : Files.readAllLines(path, StandardCharsets.UTF_8))
      if (!line.isEmpty()) out.add(new JSONObject(line));
    return out;
  }

  private static Record read(String name, Object value) {
    Function<JSONObject, Record> reader = Records.READERS.get(name);
    if (reader == null) throw new IllegalStateException("no Java record " + name);
    if (!(value instanceof JSONObject)) {
      // What the module says of a record that is not an object.
      throw new RecordJsonExceptionAtTop(value);
    }
    return reader.apply((JSONObject) value);
  }

  /** A record value that is not an object: refused at the top, as the module does. */
  private static final class RecordJsonExceptionAtTop extends RuntimeException {
    RecordJsonExceptionAtTop(Object value) {
      super("Cannot convert " + value + " to a record. Path ''.");
    }
  }

  private static int roundtrip(Path in, Path out) throws Exception {
    try (BufferedWriter w = Files.newBufferedWriter(out, StandardCharsets.UTF_8)) {
      for (JSONObject line : lines(in)) {
        String name = line.getString("record");
        JSONObject back = new JSONObject().put("record", name);
        try {
          back.put("value", read(name, line.opt("value")).toJson());
        } catch (RecordJsonException e) {
          back.put("error", e.getMessage()).put("path", e.path());
        } catch (RecordJsonExceptionAtTop e) {
          back.put("error", e.getMessage()).put("path", "");
        }
        w.write(back.toString());
        w.newLine();
      }
    }
    return 0;
  }

  private static int check(Path original, Path back) throws Exception {
    List<JSONObject> a = lines(original);
    List<JSONObject> b = lines(back);
    if (a.size() != b.size()) {
      System.err.println("the module wrote " + b.size() + " lines for " + a.size());
      return 1;
    }
    int failures = 0;
    for (int i = 0; i < a.size(); i++) {
      String name = a.get(i).getString("record");
      JSONObject x = read(name, a.get(i).get("value")).toJson();
      String problem;
      if (b.get(i).has("error")) {
        problem = "the module refuses it: " + b.get(i).getString("error");
      } else {
        JSONObject y;
        try {
          y = read(name, b.get(i).get("value")).toJson();
          problem = difference(x, y);
        } catch (RecordJsonException e) {
          problem = "Java cannot read it back: " + e.getMessage();
        }
      }
      if (problem != null) {
        failures++;
        System.err.println(name + ": " + problem + "\n  sent: " + a.get(i) + "\n  back: " + b.get(i));
      }
    }
    System.out.println(a.size() + " records checked, " + failures + " differ");
    return failures == 0 ? 0 : 1;
  }

  /** The first member whose written form differs, or null. */
  private static String difference(JSONObject x, JSONObject y) {
    for (Iterator<String> it = x.keys(); it.hasNext(); ) {
      String key = it.next();
      if (!String.valueOf(x.opt(key)).equals(String.valueOf(y.opt(key))))
        return "member " + key + " differs: " + x.opt(key) + " became " + y.opt(key);
    }
    return x.length() == y.length() ? null : "the members differ";
  }

  // ---- samples filled by reflection from a seed

  private static final class Values {
    private long state;
    int depth;

    Values(long seed) {
      state = seed;
    }

    long next() {
      long z = (state += 0x9E3779B97F4A7C15L);
      z = (z ^ (z >>> 30)) * 0xBF58476D1CE4E5B9L;
      z = (z ^ (z >>> 27)) * 0x94D049BB133111EBL;
      return z ^ (z >>> 31);
    }

    int pick(int n) {
      return (int) Long.remainderUnsigned(next(), n);
    }
  }

  private static final String[] TEXTS = {"", "plain", "Grüße, 世界 😀", "quote \" backslash \\ slash /",
      "tab\tnewline\ncontrol\u0001 del\u007f", "nul \u0000 inside", "\uD83D\uDC4B wave"};
  private static final double[] DOUBLES = {0.0, 0.1, -2.5, 12.0, 1e308, -1e-308, Double.MIN_VALUE,
      1e-7, 1e15, 123456.789, 0.30000000000000004};
  private static final int[] INTS = {0, 1, -1, Integer.MIN_VALUE, Integer.MAX_VALUE, 144};
  private static final long[] LONGS = {0, -1, Long.MIN_VALUE, Long.MAX_VALUE, (1L << 53) + 1};

  private static Object sample(Type type, boolean nullable, Values v) throws Exception {
    if (nullable && (v.pick(4) == 0 || (type instanceof Class && Record.class.isAssignableFrom((Class<?>) type) && v.depth > 3)))
      return null;
    if (type == String.class) return TEXTS[v.pick(TEXTS.length)];
    if (type == boolean.class || type == Boolean.class) return v.pick(2) == 0;
    if (type == int.class || type == Integer.class) return INTS[v.pick(INTS.length)];
    if (type == long.class || type == Long.class) return LONGS[v.pick(LONGS.length)];
    if (type == double.class || type == Double.class) return DOUBLES[v.pick(DOUBLES.length)];
    if (type == JSONObject.class) {
      JSONObject o = new JSONObject();
      if (v.pick(2) == 0) {
        o.put("n", -5).put("s", "ü😀").put("list", new JSONArray().put(true).put(JSONObject.NULL).put(2.5));
        o.put("deep", new JSONObject().put("big", Long.MAX_VALUE));
      }
      return o;
    }
    if (type instanceof ParameterizedType) {
      ParameterizedType p = (ParameterizedType) type;
      if (p.getRawType() == Map.class) {
        Map<String, String> m = new LinkedHashMap<>();
        int n = v.pick(4);
        for (int i = 0; i < n; i++) m.put("key " + TEXTS[v.pick(TEXTS.length)] + i, (String) sample(String.class, true, v));
        return m;
      }
      List<Object> list = new ArrayList<>();
      int n = v.depth > 3 ? 0 : v.pick(4);
      Type item = p.getActualTypeArguments()[0];
      for (int i = 0; i < n; i++) list.add(sample(item, Record.class.isAssignableFrom((Class<?>) item), v));
      return list;
    }
    Class<?> c = (Class<?>) type;
    Object record = c.getDeclaredConstructor().newInstance();
    v.depth++;
    for (Field f : c.getFields()) {
      if (Modifier.isStatic(f.getModifiers())) continue;
      boolean fieldNullable = !f.getType().isPrimitive() && f.getType() != JSONObject.class
          && !(Record.class.isAssignableFrom(f.getType()) && f.get(record) != null);
      f.set(record, sample(f.getGenericType(), fieldNullable, v));
    }
    v.depth--;
    return record;
  }

  private static int samples(Path out, long seed) throws Exception {
    try (BufferedWriter w = Files.newBufferedWriter(out, StandardCharsets.UTF_8)) {
      int index = 0;
      for (String name : Records.READERS.keySet()) {
        Class<?> c = Class.forName("com.tovana.bridge.Records$" + name);
        for (int variant = 0; variant < 3; variant++) {
          Record r = (Record) sample(c, false, new Values(seed * 1000003 + index * 7L + variant));
          w.write(new JSONObject().put("record", name).put("value", r.toJson()).toString());
          w.newLine();
        }
        index++;
      }
    }
    return 0;
  }

  // ---- the envelope layer against a recording sender

  static final class BridgeChecks {
    static int run() throws Exception {
      List<JSONObject> sent = new ArrayList<>();
      Bridge bridge = new Bridge(text -> {
        try {
          sent.add(new JSONObject(text));
        } catch (org.json.JSONException e) {
          throw new IllegalStateException(e);
        }
        return 0;
      });
      List<String> problems = new ArrayList<>();
      bridge.onProblem(problems::add);
      List<Object> events = new ArrayList<>();
      bridge.serve(NativeApi.config(new NativeApi.Config() {
        @Override
        public UnityBridgeConfigAppVersionResult getAppVersion(UnityBridgeEmpty params) {
          UnityBridgeConfigAppVersionResult r = new UnityBridgeConfigAppVersionResult();
          r.appVersion = "1.44.0";
          r.appVersionCode = 144;
          return r;
        }

        @Override
        public UnityBridgeConfigRequestDomainRetestResult requestDomainRetest(
            UnityBridgeConfigRequestDomainRetestParams params) throws BridgeError {
          throw new BridgeError("busy", "retest of " + params.group + " refused");
        }
      })).serve(NativeApi.events(new NativeApi.Events() {
        @Override
        public void onLaunchFailed(UnityBridgeLifecycleLaunchFailed e) {
          events.add(e);
        }

        @Override
        public void onUpdateCheckEnded(UnityBridgeLifecycleUpdateCheckEnded e) {
          events.add(e);
        }
      }));

      // The module's requests: served, unimplemented, unknown, refused, unreadable.
      String[][] requests = {
          {"{\"method\":\"config.getAppVersion\",\"params\":{},\"id\":1}", "result", "1.44.0"},
          {"{\"method\":\"config.switchEndpoint\",\"params\":null,\"id\":2}", "method_not_found", "config.switchEndpoint"},
          {"{\"method\":\"no.suchMethod\",\"params\":{},\"id\":3}", "method_not_found", "no.suchMethod"},
          {"{\"method\":\"config.requestDomainRetest\",\"params\":{\"group\":\"cdn\"},\"id\":4}", "busy", "retest of cdn refused"},
          {"{\"method\":\"config.requestDomainRetest\",\"params\":{\"failureCount\":\"many\"},\"id\":5}", "invalid_params", "Path 'failureCount'"},
      };
      for (String[] r : requests) {
        sent.clear();
        bridge.onUnityMessage(r[0]);
        JSONObject answer = sent.isEmpty() ? new JSONObject() : sent.get(0);
        long id = new JSONObject(r[0]).getLong("id");
        if (r[1].equals("result")) {
          Checks.check(answer.optLong("id") == id && answer.getJSONObject("result").optString("appVersion").equals(r[2])
              && answer.getJSONObject("result").optInt("appVersionCode") == 144, "a served request: " + answer);
        } else {
          JSONObject error = answer.optJSONObject("error");
          Checks.check(answer.optLong("id") == id && error != null && error.optString("code").equals(r[1])
              && error.optString("message").contains(r[2]), r[0] + " -> " + answer);
        }
      }

      // Notifications: typed lifecycle events by phase; an unknown phase is ignored.
      bridge.onUnityMessage("{\"method\":\"system.unityLifecycle\",\"params\":{\"phase\":\"launchFailed\","
          + "\"reason\":\"no scene\",\"packageVersion\":\"1.1.0\",\"rollbackNext\":true,\"updateCheck\":\"running\"}}");
      bridge.onUnityMessage("{\"method\":\"system.unityLifecycle\",\"params\":{\"phase\":\"futurePhase\"}}");
      bridge.onUnityMessage("{\"method\":\"system.unityLifecycle\",\"params\":{\"phase\":\"updateCheckEnded\",\"nextVersion\":\"1.2.0\"}}");
      Checks.check(events.size() == 2, "two typed lifecycle events: " + events);
      if (events.size() == 2) {
        UnityBridgeLifecycleLaunchFailed f = (UnityBridgeLifecycleLaunchFailed) events.get(0);
        Checks.check(f.reason.equals("no scene") && f.packageVersion.equals("1.1.0") && f.rollbackNext
            && f.updateCheck.equals("running"), "launchFailed carries its members");
        Checks.check(((UnityBridgeLifecycleUpdateCheckEnded) events.get(1)).nextVersion.equals("1.2.0"),
            "updateCheckEnded carries the next version");
      }

      // The typed client: the envelope sent, a typed result, the module's error, the time-out.
      sent.clear();
      UnityBridgeDebugUnityConsoleVisibleParams show = new UnityBridgeDebugUnityConsoleVisibleParams();
      show.visible = true;
      CompletableFuture<UnityBridgeDebugUnityConsoleVisibleResult> set = bridge.unity().debug.setUnityConsoleVisible(show);
      JSONObject request = sent.get(0);
      Checks.check(request.getString("method").equals("debug.setUnityConsoleVisible")
          && request.getJSONObject("params").getBoolean("visible"), "the request envelope: " + request);
      bridge.onUnityMessage("{\"id\":" + request.getLong("id") + ",\"result\":{\"visible\":\"true\"}}");
      Checks.check(set.isDone() && set.get().visible, "the typed result, read leniently");

      CompletableFuture<UnityBridgeEmpty> refused = bridge.unity().system.hideLoaders(new UnityBridgeSystemHideLoadersParams());
      long refusedId = sent.get(sent.size() - 1).getLong("id");
      bridge.onUnityMessage("{\"id\":" + refusedId + ",\"error\":{\"code\":\"method_not_found\","
          + "\"message\":\"No Unity bridge registered for 'system.hideLoaders'\"}}");
      BridgeError e = Checks.errorOf(refused);
      Checks.check(e != null && e.code().equals("method_not_found")
          && e.getMessage().equals("No Unity bridge registered for 'system.hideLoaders'"), "the module's error: " + e);

      CompletableFuture<UnityBridgeDebugUnityConsoleVisibleResult> bad =
          bridge.unity().debug.getUnityConsoleVisible(new UnityBridgeEmpty());
      bridge.onUnityMessage("{\"id\":" + sent.get(sent.size() - 1).getLong("id") + ",\"result\":{\"visible\":[]}}");
      Checks.check(bad.isCompletedExceptionally(), "a result that does not read fails the call");

      CompletableFuture<UnityBridgeEmpty> late =
          bridge.unity().system.hideLoaders(new UnityBridgeSystemHideLoadersParams(), Duration.ofMillis(20));
      long lateId = sent.get(sent.size() - 1).getLong("id");
      BridgeError timeout = Checks.errorOf(late);
      Checks.check(timeout != null && timeout.code().equals("timeout"), "a call past its time-out: " + timeout);
      bridge.onUnityMessage("{\"id\":" + lateId + ",\"result\":{}}");
      Checks.check(problems.stream().anyMatch(p -> p.contains("stray response " + lateId)), "a late answer is stray: " + problems);

      Bridge refusing = new Bridge(text -> 4);
      BridgeError transport = Checks.errorOf(refusing.unity().system.hideLoaders(new UnityBridgeSystemHideLoadersParams()));
      Checks.check(transport != null && transport.code().equals("transport_error") && refusing.pendingCount() == 0,
          "an envelope the module does not take fails at once: " + transport);

      CompletableFuture<UnityBridgeEmpty> open = bridge.unity().system.hideLoaders(new UnityBridgeSystemHideLoadersParams());
      bridge.close();
      BridgeError cancelled = Checks.errorOf(open);
      Checks.check(cancelled != null && cancelled.code().equals("cancelled"), "closing cancels what is in flight");

      return Checks.summary();
    }
  }
}
