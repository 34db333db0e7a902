package com.tovana.bridge;

import java.util.ArrayList;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.json.JSONArray;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The reading and writing rules the generated records share (see {@link Records}), the
 * module's own: lenient conversions, key lookup by exact name then ignoring ASCII case,
 * absent values as JSON null, non-finite doubles written as null.
 */
public final class RecordJson {
  private RecordJson() {}

  private static final int MAX_VALUE_CHARS_IN_MESSAGE = 64;

  /** A reader of one value at a key path. */
  public interface Reader<T> {
    T read(Object value, Path path);
  }

  /** A writer of one value as an org.json value. */
  public interface Writer<T> {
    Object write(T value);
  }

  /** The key path of the value being read, spelled out only when reading fails. */
  public static final class Path {
    final Path parent;
    final String key;
    final int index;

    public Path(Path parent, String key) {
      this.parent = parent;
      this.key = key;
      this.index = -1;
    }

    public Path(Path parent, int index) {
      this.parent = parent;
      this.key = null;
      this.index = index;
    }

    static String format(Path path) {
      StringBuilder out = new StringBuilder();
      append(out, path);
      return out.toString();
    }

    private static void append(StringBuilder out, Path path) {
      if (path == null) return;
      append(out, path.parent);
      if (path.key == null) {
        out.append('[').append(path.index).append(']');
      } else if (isPlainKey(path.key)) {
        if (out.length() > 0) out.append('.');
        out.append(path.key);
      } else {
        out.append("['").append(path.key).append("']");
      }
    }

    private static boolean isPlainKey(String key) {
      if (key.isEmpty()) return false;
      for (int i = 0; i < key.length(); i++) {
        char c = key.charAt(i);
        boolean word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '$';
        if (!word) return false;
      }
      return true;
    }
  }

  // ---- failures, worded as the module words them

  static String describe(Object value) {
    String text = value instanceof String ? JSONObject.quote((String) value) : String.valueOf(value);
    if (value == null || value == JSONObject.NULL) text = "null";
    if (text.length() <= MAX_VALUE_CHARS_IN_MESSAGE) return text;
    return text.substring(0, MAX_VALUE_CHARS_IN_MESSAGE) + "...";
  }

  static RecordJsonException conversion(Object value, String type, Path path) {
    String where = Path.format(path);
    return new RecordJsonException(
        "Cannot convert " + describe(value) + " to " + type + ". Path '" + where + "'.", where, type);
  }

  static RecordJsonException reader(Object value, String type, Path path) {
    String where = Path.format(path);
    return new RecordJsonException(
        "Cannot read " + describe(value) + " as " + type + ". Path '" + where + "'.", where, type);
  }

  // ---- lookup

  public static boolean isNull(Object value) {
    return value == null || value == JSONObject.NULL;
  }

  /** The value as an object, or the module's conversion failure for the record type. */
  public static JSONObject objectOf(Object value, String type, Path path) {
    if (value instanceof JSONObject) return (JSONObject) value;
    throw conversion(value, type, path);
  }

  /**
   * The field a member key names: the field after the last match first (members usually
   * come in order), then an exact match, then one ignoring ASCII case; -1 for none.
   */
  public static int field(String[] keys, String key, int hint) {
    if (hint < keys.length && keys[hint].equals(key)) return hint;
    for (int i = 0; i < keys.length; i++) if (keys[i].equals(key)) return i;
    for (int i = 0; i < keys.length; i++) if (equalsIgnoreAsciiCase(keys[i], key)) return i;
    return -1;
  }

  static boolean equalsIgnoreAsciiCase(String a, String b) {
    if (a.length() != b.length()) return false;
    for (int i = 0; i < a.length(); i++) {
      char x = a.charAt(i);
      char y = b.charAt(i);
      if (x >= 'A' && x <= 'Z') x = (char) (x + 32);
      if (y >= 'A' && y <= 'Z') y = (char) (y + 32);
      if (x != y) return false;
    }
    return true;
  }

  // ---- readers

  /** A text: a string is itself, a number its invariant text, a boolean "True"/"False". */
  public static String readText(Object v, Path path) {
    if (isNull(v)) return null;
    if (v instanceof String) return (String) v;
    if (v instanceof Boolean) return ((Boolean) v) ? "True" : "False";
    if (v instanceof Integer || v instanceof Long || v instanceof Short || v instanceof Byte)
      return Long.toString(((Number) v).longValue());
    if (v instanceof Number) return NumberText.doubleText(((Number) v).doubleValue());
    throw reader(v, "text", path);
  }

  private static Boolean boolValue(Object v, String type, Path path) {
    if (isNull(v)) return null;
    if (v instanceof Boolean) return (Boolean) v;
    if (v instanceof Number) return ((Number) v).doubleValue() != 0;
    if (v instanceof String) {
      String t = ((String) v).strip();
      if (t.equalsIgnoreCase("true")) return Boolean.TRUE;
      if (t.equalsIgnoreCase("false")) return Boolean.FALSE;
    }
    throw reader(v, type, path);
  }

  /** How a value converts to a field kind named type; null for absent. */
  private interface Conversion<T> {
    T convert(Object v, String type, Path path);
  }

  /**
   * A kind of number or truth value, read into a field that must hold one or into an
   * optional one (absent is null), each named in failures as the module names it.
   */
  private static final class ValueKind<T> {
    private final String type;
    private final String optionalType;
    private final Conversion<T> toValue;

    ValueKind(String type, Conversion<T> toValue) {
      this.type = type;
      this.optionalType = "optional " + type;
      this.toValue = toValue;
    }

    T required(Object v, Path path) {
      T value = toValue.convert(v, type, path);
      if (value == null) throw conversion(v, type, path);
      return value;
    }

    T optional(Object v, Path path) {
      return toValue.convert(v, optionalType, path);
    }
  }

  private static final ValueKind<Boolean> BOOL = new ValueKind<>("bool", RecordJson::boolValue);
  private static final ValueKind<Long> INT32 = new ValueKind<>("int32", RecordJson::int32);
  private static final ValueKind<Long> INT64 = new ValueKind<>("int64", RecordJson::int64);
  private static final ValueKind<Double> FLOAT64 =
      new ValueKind<>("float64", RecordJson::doubleValue);

  public static boolean readBool(Object v, Path path) {
    return BOOL.required(v, path);
  }

  public static Boolean readOptBool(Object v, Path path) {
    return BOOL.optional(v, path);
  }

  /** An integer in [min, max]; null for absent; throws IllegalArgumentException otherwise. */
  private static Long integerValue(Object v, boolean acceptBool, long min, long max) {
    if (isNull(v)) return null;
    long n;
    if (v instanceof Boolean) {
      if (!acceptBool) throw new IllegalArgumentException();
      n = ((Boolean) v) ? 1 : 0;
    } else if (v instanceof Integer || v instanceof Long || v instanceof Short || v instanceof Byte) {
      n = ((Number) v).longValue();
    } else if (v instanceof Number) {
      double rounded = Math.rint(((Number) v).doubleValue()); // ties to even
      // min is a power of two, exact as a double; NaN fails the test.
      if (!(rounded >= (double) min && rounded < -(double) min)) throw new IllegalArgumentException();
      n = (long) rounded;
    } else if (v instanceof String) {
      String t = (String) v;
      if (t.isEmpty()) return null;
      n = NumberText.parseInteger(t);
    } else {
      throw new IllegalArgumentException();
    }
    if (n < min || n > max) throw new IllegalArgumentException();
    return n;
  }

  private static Long int32(Object v, String type, Path path) {
    try {
      return integerValue(v, false, Integer.MIN_VALUE, Integer.MAX_VALUE);
    } catch (IllegalArgumentException e) {
      throw reader(v, type, path);
    }
  }

  private static Long int64(Object v, String type, Path path) {
    try {
      return integerValue(v, true, Long.MIN_VALUE, Long.MAX_VALUE);
    } catch (IllegalArgumentException e) {
      throw conversion(v, type, path);
    }
  }

  public static int readInt32(Object v, Path path) {
    return INT32.required(v, path).intValue();
  }

  public static Integer readOptInt32(Object v, Path path) {
    Long n = INT32.optional(v, path);
    return n == null ? null : n.intValue();
  }

  public static long readInt64(Object v, Path path) {
    return INT64.required(v, path);
  }

  public static Long readOptInt64(Object v, Path path) {
    return INT64.optional(v, path);
  }

  private static Double doubleValue(Object v, String type, Path path) {
    if (isNull(v)) return null;
    if (v instanceof Number) return ((Number) v).doubleValue();
    if (v instanceof String) {
      String t = (String) v;
      if (t.isEmpty()) return null;
      Double d = NumberText.parseDouble(t);
      if (d != null) return d;
    }
    throw reader(v, type, path);
  }

  public static double readDouble(Object v, Path path) {
    return FLOAT64.required(v, path);
  }

  public static Double readOptDouble(Object v, Path path) {
    return FLOAT64.optional(v, path);
  }

  /** A JSON object field that cannot be absent: a copy, sharing nothing with the input. */
  public static JSONObject readObject(Object v, Path path) {
    if (!(v instanceof JSONObject)) throw conversion(v, "JSON object", path);
    return copy((JSONObject) v);
  }

  public static JSONObject readOptObject(Object v, Path path) {
    return isNull(v) ? null : readObject(v, path);
  }

  public static Map<String, String> readTextMap(Object v, Path path) {
    if (isNull(v)) return null;
    if (!(v instanceof JSONObject)) throw conversion(v, "text map", path);
    JSONObject object = (JSONObject) v;
    Map<String, String> map = new LinkedHashMap<>();
    for (Iterator<String> it = object.keys(); it.hasNext(); ) {
      String key = it.next();
      map.put(key, readText(object.opt(key), new Path(path, key)));
    }
    return map;
  }

  /** A list field: null for JSON null, else an array whose items each read by item. */
  public static <E> Reader<List<E>> listReader(Reader<E> item) {
    return (v, path) -> {
      if (isNull(v)) return null;
      if (!(v instanceof JSONArray)) throw conversion(v, "list", path);
      JSONArray array = (JSONArray) v;
      List<E> items = new ArrayList<>(array.length());
      for (int i = 0; i < array.length(); i++) items.add(item.read(array.opt(i), new Path(path, i)));
      return items;
    };
  }

  // ---- writers

  public static Object text(String s) {
    return s == null ? JSONObject.NULL : s;
  }

  /** A scalar; non-finite doubles as null, which is how the module writes them. */
  public static Object value(Object v) {
    if (v == null) return JSONObject.NULL;
    if (v instanceof Double) {
      double d = (Double) v;
      if (Double.isNaN(d) || Double.isInfinite(d)) return JSONObject.NULL;
    }
    return v;
  }

  public static Object object(JSONObject o) {
    return o == null ? JSONObject.NULL : copy(o);
  }

  public static Object textMap(Map<String, String> m) {
    if (m == null) return JSONObject.NULL;
    JSONObject o = new JSONObject();
    for (Map.Entry<String, String> e : m.entrySet()) put(o, e.getKey(), text(e.getValue()));
    return o;
  }

  public static Object record(Record r) {
    return r == null ? JSONObject.NULL : r.toJson();
  }

  public static <E> Writer<List<? extends E>> listWriter(Writer<E> item) {
    return list -> {
      if (list == null) return JSONObject.NULL;
      JSONArray array = new JSONArray();
      for (E e : list) array.put(item.write(e));
      return array;
    };
  }

  /** Puts a member; org.json's checked failure cannot happen for the values written here. */
  public static void put(JSONObject o, String key, Object value) {
    try {
      o.put(key, value);
    } catch (JSONException e) {
      throw new IllegalArgumentException(key + ": " + e.getMessage(), e);
    }
  }

  /** A deep copy, so a record never shares a JSON value with its input or its output. */
  static JSONObject copy(JSONObject o) {
    JSONObject out = new JSONObject();
    for (Iterator<String> it = o.keys(); it.hasNext(); ) {
      String key = it.next();
      put(out, key, copyValue(o.opt(key)));
    }
    return out;
  }

  private static Object copyValue(Object v) {
    if (v instanceof JSONObject) return copy((JSONObject) v);
    if (v instanceof JSONArray) {
      JSONArray a = (JSONArray) v;
      JSONArray out = new JSONArray();
      for (int i = 0; i < a.length(); i++) out.put(copyValue(a.opt(i)));
      return out;
    }
    return v;
  }
}
