// Writes the typed Java bindings of the bridge from its tables, so a JVM or Android host
// calls and answers methods with typed records instead of hand-built JSON:
//   Records.java    one class per payload record and per member table of the raw messages
//   NativeApi.java  one interface per outbound group (and the module's own notifications),
//                   which the app implements, with the tables that dispatch to them
//   UnityApi.java   one typed client per inbound domain
// Usage: tn-gen-java-bindings OUT_DIR (the folder of package com.tovana.bridge).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "bridge/raw_messages.h"
#include "bridge/records/record_json.h"
#include "bridge/records/unity_bridge_records.h"
#include "bridge/unity_bridge.h"

namespace {

using namespace Tovana::UnityBridge;
namespace RJ = Tovana::UnityBridge::RecordJsonDetail;

// How one field type reads and writes in Java: the declared type, its boxed form (for a
// list element), the reader (a RecordJson function or a record's read), the writer and the
// initial value.
struct JavaType {
  std::string type;
  std::string boxed;
  std::string reader;  // a method reference of shape (Object, RecordJson.Path) -> T
  std::string writer;  // a method reference of shape T -> Object
  std::string initial;
};

template <typename T>
struct JavaTypeOf;

template <typename T>
JavaType Java() {
  return JavaTypeOf<T>::Get();
}

template <typename T>
std::string RecordName() {
  return RJ::DemangledRecordName(typeid(T));
}

#define TN_JAVA_SCALAR(Cpp, Type, Boxed, Reader, Writer, Initial)            \
  template <>                                                                \
  struct JavaTypeOf<Cpp> {                                                   \
    static JavaType Get() { return {Type, Boxed, Reader, Writer, Initial}; } \
  };
// A kind of number or truth value, held as a plain value (Type, read by RecordJson.readKind)
// or as an optional one (Boxed, null when absent, read by RecordJson.readOptKind).
#define TN_JAVA_VALUE_KIND(Cpp, Type, Boxed, Kind)                                   \
  TN_JAVA_SCALAR(Cpp, Type, Boxed, "RecordJson::read" Kind, "RecordJson::value", "") \
  TN_JAVA_SCALAR(std::optional<Cpp>, Boxed, Boxed, "RecordJson::readOpt" Kind,       \
                 "RecordJson::value", "")
TN_JAVA_VALUE_KIND(bool, "boolean", "Boolean", "Bool")
TN_JAVA_VALUE_KIND(int32_t, "int", "Integer", "Int32")
TN_JAVA_VALUE_KIND(int64_t, "long", "Long", "Int64")
TN_JAVA_VALUE_KIND(double, "double", "Double", "Double")
#undef TN_JAVA_VALUE_KIND
TN_JAVA_SCALAR(RecordText, "String", "String", "RecordJson::readText", "RecordJson::text", "")
TN_JAVA_SCALAR(RecordJsonObject, "JSONObject", "JSONObject", "RecordJson::readObject",
               "RecordJson::object", " = new JSONObject()")
TN_JAVA_SCALAR(std::optional<RecordJsonObject>, "JSONObject", "JSONObject",
               "RecordJson::readOptObject", "RecordJson::object", "")
TN_JAVA_SCALAR(std::optional<RecordTextMap>, "Map<String, String>", "Map<String, String>",
               "RecordJson::readTextMap", "RecordJson::textMap", "")
#undef TN_JAVA_SCALAR

template <typename E>
struct JavaTypeOf<RecordList<E>> {
  static JavaType Get() {
    const JavaType item = Java<E>();
    const std::string type = "List<" + item.boxed + ">";
    return {type, type, "RecordJson.listReader(" + item.reader + ")",
            "RecordJson.listWriter(" + item.writer + ")", ""};
  }
};

template <typename T>
requires UnityBridgeRecord<T>
struct JavaTypeOf<std::optional<T>> {
  static JavaType Get() {
    const std::string name = RecordName<T>();
    return {name, name, name + "::read", "RecordJson::record", ""};
  }
};

template <typename T>
requires UnityBridgeRecord<T>
struct JavaTypeOf<T> {
  static JavaType Get() {
    const std::string name = RecordName<T>();
    return {name, name, name + "::readRequired", "RecordJson::record", " = new " + name + "()"};
  }
};

const std::set<std::string_view>& JavaKeywords() {
  static const std::set<std::string_view> words = {
      "abstract", "assert", "boolean",    "break",     "byte",       "case",      "catch",
      "char",     "class",  "const",      "continue",  "default",    "do",        "double",
      "else",     "enum",   "extends",    "final",     "finally",    "float",     "for",
      "goto",     "if",     "implements", "import",    "instanceof", "int",       "interface",
      "long",     "native", "new",        "package",   "private",    "protected", "public",
      "return",   "short",  "static",     "strictfp",  "super",      "switch",    "synchronized",
      "this",     "throw",  "throws",     "transient", "try",        "void",      "volatile",
      "while",    "true",   "false",      "null",      "var",        "record",    "yield"};
  return words;
}

// The Java field of a JSON key: the key itself, with "_" after a Java keyword.
std::string JavaFieldName(std::string_view key) {
  std::string name(key);
  if (JavaKeywords().count(key) != 0) name += '_';
  return name;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

const char* const RecordRules =
    "/**\n"
    " * The bridge's payload records, generated from the module's record tables. Each class\n"
    " * reads and writes JSON by the module's own rules:\n"
    " *\n"
    " * <p>Writing ({@code toJson}): every field under its key, in table order; an absent\n"
    " * value (null) as JSON null. A record without fields writes {}.\n"
    " *\n"
    " * <p>Reading ({@code fromJson}): each member finds its field by exact key, else by key\n"
    " * ignoring ASCII case; unknown members are ignored, missing ones keep the field's\n"
    " * default (null, 0, false, an empty object or record). A record without fields accepts\n"
    " * any object. Values convert leniently, as the module converts them: a number or a\n"
    " * boolean into a text field (5 -> \"5\", 2.5 -> \"2.5\", 1e20 -> \"1E+20\", true ->\n"
    " * \"True\"); a number, a boolean (int64 only) or a numeric text into an integer field\n"
    " * (fractions round half to even; null and \"\" read as absent); a number, a boolean or\n"
    " * \"true\"/\"false\" (any case) into a boolean field; a number or numeric text into a\n"
    " * double field. What cannot convert, or null in a field that cannot be absent, throws\n"
    " * {@link RecordJsonException} naming the value, the type and the key path, with the\n"
    " * module's own wording.\n"
    " *\n"
    " * <p>Where org.json differs from the module: it parses \"-0\" as the integer 0,\n"
    " * integers beyond the signed 64-bit range as doubles, and cannot hold NaN or the infinities "
    "(writing a\n"
    " * record with one throws; the module writes them as null); it writes a whole double\n"
    " * as an integer (12.0 as 12, which the module reads back as 12.0 in a double field, but\n"
    " * inside a JSON-object field stays an integer).\n"
    " */\n";

struct Writer {
  std::ostringstream out;
  void Line(std::string_view text) { out << text << '\n'; }
};

// The first lines of a generated file: what it was generated from, its package and its
// imports.
void WriteFileHead(Writer& w, std::string_view tables, std::initializer_list<const char*> imports) {
  w.Line("// Generated at build time from the bridge's " + std::string(tables) +
         " tables: do not edit.");
  w.Line("package com.tovana.bridge;");
  w.Line("");
  for (const char* name : imports) w.Line("import " + std::string(name) + ";");
  w.Line("");
}

// A call of a field's reader or writer: a method reference (Class::method) is called as
// the method itself, a functional object (RecordJson.listReader(...)) through `method`.
std::string CallOf(const std::string& function, std::string_view method, const std::string& args) {
  if (function.find('(') == std::string::npos) {
    const auto sep = function.find("::");
    return function.substr(0, sep) + "." + function.substr(sep + 2) + "(" + args + ")";
  }
  return function + "." + std::string(method) + "(" + args + ")";
}

template <typename T>
void WriteRecordClass(Writer& w) {
  const std::string name = RecordName<T>();
  using Table = RJ::FieldTable<T>;
  struct Field {
    std::string key;
    std::string field;
    JavaType type;
  };
  std::vector<Field> fields;
  boost::mp11::mp_for_each<RJ::Members<T>>([&](auto d) {
    using D = decltype(d);
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
    const std::string key(RJ::FieldKey<D>::Value);
    fields.push_back({key, JavaFieldName(key), Java<F>()});
  });
  static_assert(Table::Count >= 0);

  w.Line("  public static final class " + name + " implements Record {");
  for (const Field& f : fields)
    w.Line("    public " + f.type.type + " " + f.field + f.type.initial + ";");
  if (!fields.empty()) {
    std::string keys = "    private static final String[] KEYS = {";
    for (std::size_t i = 0; i < fields.size(); ++i) keys += (i ? ", " : "") + Quote(fields[i].key);
    w.Line(keys + "};");
  }
  w.Line("");
  w.Line("    /** Reads a record from an object; throws RecordJsonException. */");
  w.Line("    public static " + name + " fromJson(JSONObject json) {");
  w.Line("      return readFields(json, null);");
  w.Line("    }");
  w.Line("");
  w.Line("    /** A response's result: null or absent gives a new record. */");
  w.Line("    public static " + name + " fromResult(Object result) {");
  w.Line("      " + name + " r = read(result, null);");
  w.Line("      return r != null ? r : new " + name + "();");
  w.Line("    }");
  w.Line("");
  w.Line("    /** A nested value: null for JSON null, else it must be an object. */");
  w.Line("    static " + name + " read(Object value, RecordJson.Path path) {");
  w.Line("      if (RecordJson.isNull(value)) return null;");
  w.Line("      return readFields(RecordJson.objectOf(value, " + Quote(name) + ", path), path);");
  w.Line("    }");
  w.Line("");
  w.Line("    static " + name + " readRequired(Object value, RecordJson.Path path) {");
  w.Line("      return readFields(RecordJson.objectOf(value, " + Quote(name) + ", path), path);");
  w.Line("    }");
  w.Line("");
  w.Line("    private static " + name + " readFields(JSONObject json, RecordJson.Path path) {");
  w.Line("      " + name + " r = new " + name + "();");
  if (!fields.empty()) {
    w.Line("      int hint = 0;");
    w.Line("      for (Iterator<String> it = json.keys(); it.hasNext(); ) {");
    w.Line("        String key = it.next();");
    w.Line("        int f = RecordJson.field(KEYS, key, hint);");
    w.Line("        if (f < 0) continue;");
    w.Line("        hint = f + 1;");
    w.Line("        Object v = json.opt(key);");
    w.Line("        RecordJson.Path here = new RecordJson.Path(path, key);");
    w.Line("        switch (f) {");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Field& f = fields[i];
      w.Line("          case " + std::to_string(i) + ":");
      w.Line("            r." + f.field + " = " + CallOf(f.type.reader, "read", "v, here") + ";");
      w.Line("            break;");
    }
    w.Line("          default:");
    w.Line("            break;");
    w.Line("        }");
    w.Line("      }");
  }
  w.Line("      return r;");
  w.Line("    }");
  w.Line("");
  w.Line("    @Override");
  w.Line("    public JSONObject toJson() {");
  w.Line("      JSONObject out$ = new JSONObject();");
  for (const Field& f : fields) {
    w.Line("      RecordJson.put(out$, " + Quote(f.key) + ", " +
           CallOf(f.type.writer, "write", "this." + f.field) + ");");
  }
  w.Line("      return out$;");
  w.Line("    }");
  w.Line("  }");
  w.Line("");
}

// Every record class, in table order: the payload records, then the member tables of the
// raw messages.
struct RecordClass {
  const char* name;
  void (*write)(Writer&);
};
constexpr RecordClass RecordClasses[] = {
#define TN_RECORD(Name, fields) {#Name, &WriteRecordClass<Name>},
#define TN_EMPTY_RECORD(Name) {#Name, &WriteRecordClass<Name>},
#include "bridge/records/unity_bridge_records.def"
#undef TN_RECORD
#undef TN_EMPTY_RECORD
#define TN_RAW_MESSAGE(Name, Descriptor, Phase, fields) \
  {#Name, &WriteRecordClass<RawMessages::Name>},
#define TN_RAW_MESSAGE_BARE(Name, Descriptor, Phase) {#Name, &WriteRecordClass<RawMessages::Name>},
#include "bridge/registry/unity_bridge_raw_messages.def"
#undef TN_RAW_MESSAGE
#undef TN_RAW_MESSAGE_BARE
};

void WriteRecords(Writer& w) {
  WriteFileHead(
      w, "record",
      {"java.util.Collections", "java.util.Iterator", "java.util.LinkedHashMap", "java.util.List",
       "java.util.Map", "java.util.function.Function", "org.json.JSONObject"});
  w.out << RecordRules;
  w.Line("public final class Records {");
  w.Line("  private Records() {}");
  w.Line("");
  for (const RecordClass& record : RecordClasses) record.write(w);
  w.Line("  /** Every record's reader by its class name, in table order. */");
  w.Line("  public static final Map<String, Function<JSONObject, Record>> READERS;");
  w.Line("");
  w.Line("  static {");
  w.Line("    Map<String, Function<JSONObject, Record>> m = new LinkedHashMap<>();");
  for (const RecordClass& record : RecordClasses) {
    w.Line("    m.put(" + Quote(record.name) + ", " + std::string(record.name) + "::fromJson);");
  }
  w.Line("    READERS = Collections.unmodifiableMap(m);");
  w.Line("  }");
  w.Line("}");
}

// The registry: wire name and records of every descriptor.
struct Descriptor {
  const char* field;
  const char* wire;
  const char* params;
  const char* result;
};
constexpr Descriptor Registry[] = {
#define TN_BRIDGE_METHOD(Field, Wire, Params, Result, Platform, Note) \
  {#Field, Wire, #Params, #Result},
#include "bridge/registry/unity_bridge_methods.def"
#undef TN_BRIDGE_METHOD
};

const Descriptor& Find(std::string_view field) {
  for (const Descriptor& d : Registry)
    if (field == d.field) return d;
  std::cerr << "tn-gen-java-bindings: no method " << field << "\n";
  std::exit(1);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] + 32);
  return out;
}

struct Operation {
  std::string name;
  const Descriptor* method;
  bool request;
};
struct Group {
  std::string name;
  std::vector<Operation> ops;
};

std::vector<Group> NativeGroups() {
  std::vector<Group> groups;
#define TN_NATIVE_GROUP_BEGIN(G) groups.push_back({#G, {}});
#define TN_NATIVE_REQUEST(Op, D) groups.back().ops.push_back({#Op, &Find(#D), true});
#define TN_NATIVE_NOTIFY(Op, D) groups.back().ops.push_back({#Op, &Find(#D), false});
#include "bridge/native_api/unity_bridge_native_api.def"
#undef TN_NATIVE_GROUP_BEGIN
#undef TN_NATIVE_REQUEST
#undef TN_NATIVE_NOTIFY
  return groups;
}

// A notification the module writes itself, as the host's typed event: its wire name, its
// phase ("" for none), its record and the Events handler it goes to.
struct Event {
  std::string record;
  const Descriptor* method;
  std::string phase;
  std::string handler;
};

// Every raw message but config.setResourceVersion, which is a request.
std::vector<Event> Events() {
  std::vector<Event> events;
  const auto add = [&events](std::string record, const Descriptor& method, std::string phase) {
    if (std::string_view(method.wire) == "config.setResourceVersion") return;
    // Phases name their handler; a message without one is named after its record (past
    // its "UnityBridge" prefix).
    std::string handler = phase.empty() ? "on" + Upper(record.substr(11)) : "on" + Upper(phase);
    events.push_back({std::move(record), &method, std::move(phase), std::move(handler)});
  };
#define TN_RAW_MESSAGE(Name, D, Phase, fields) add(#Name, Find(#D), std::string(Phase));
#define TN_RAW_MESSAGE_BARE(Name, D, Phase) add(#Name, Find(#D), std::string(Phase));
#include "bridge/registry/unity_bridge_raw_messages.def"
#undef TN_RAW_MESSAGE
#undef TN_RAW_MESSAGE_BARE
  return events;
}

void WriteNativeApi(Writer& w) {
  WriteFileHead(w, "outbound", {"com.tovana.bridge.Records.*"});
  w.Line("/**");
  w.Line(" * What the module asks of and tells the app, one interface per group. The app");
  w.Line(" * implements the groups it serves and hands them to {@link Bridge#serve}; a method it");
  w.Line(
      " * leaves unimplemented is answered \"method_not_found\". A request's method returns its");
  w.Line(" * typed result or throws {@link BridgeError} (its code and message are the answer).");
  w.Line(" */");
  w.Line("public final class NativeApi {");
  w.Line("  private NativeApi() {}");
  w.Line("");
  for (const Group& g : NativeGroups()) {
    w.Line("  public interface " + g.name + " {");
    for (const Operation& op : g.ops) {
      w.Line("    /** \"" + std::string(op.method->wire) + "\" (" +
             (op.request ? "a request" : "a notification") + "). */");
      if (op.request) {
        w.Line("    default " + std::string(op.method->result) + " " + op.name + "(" +
               op.method->params + " params) throws BridgeError {");
        w.Line("      throw BridgeError.notImplemented(" + Quote(op.method->wire) + ");");
      } else {
        w.Line("    default void " + op.name + "(" + op.method->params + " params) {");
      }
      w.Line("    }");
      w.Line("");
    }
    w.Line("  }");
    w.Line("");
    w.Line("  /** The handlers of a " + g.name + " implementation, by wire name. */");
    w.Line("  public static Bridge.Service " + Lower(g.name) + "(" + g.name + " impl) {");
    w.Line("    Bridge.Service s = new Bridge.Service();");
    for (const Operation& op : g.ops) {
      if (op.request) {
        w.Line("    s.request(" + Quote(op.method->wire) + ", p -> impl." + op.name + "(" +
               op.method->params + ".fromJson(p)).toJson());");
      } else {
        w.Line("    s.notification(" + Quote(op.method->wire) + ", p -> impl." + op.name + "(" +
               op.method->params + ".fromJson(p)));");
      }
    }
    w.Line("    return s;");
    w.Line("  }");
    w.Line("");
  }
  // The module's own notifications with members it writes itself, as typed events.
  w.Line("  /** The module's own notifications: the launch's phases, preferences, log lines. */");
  w.Line("  public interface Events {");
  for (const Event& e : Events()) {
    w.Line("    /** \"" + std::string(e.method->wire) + "\"" +
           (e.phase.empty() ? "" : " with phase \"" + e.phase + "\"") + ". */");
    w.Line("    default void " + e.handler + "(" + e.record + " event) {}");
    w.Line("");
  }
  w.Line("  }");
  w.Line("");
  w.Line("  /** The handlers of an Events implementation, by wire name and phase. */");
  w.Line("  public static Bridge.Service events(Events impl) {");
  w.Line("    Bridge.Service s = new Bridge.Service();");
  for (const Event& e : Events()) {
    w.Line("    s.phase(" + Quote(e.method->wire) + ", " + Quote(e.phase) + ", p -> impl." +
           e.handler + "(" + e.record + ".fromJson(p)));");
  }
  w.Line("    return s;");
  w.Line("  }");
  w.Line("}");
}

struct DomainMethod {
  std::string handler;
  const Descriptor* method;
  std::string params;
  std::string result;
};
struct Domain {
  std::string name;
  std::vector<DomainMethod> methods;
};

std::vector<Domain> Domains() {
  std::vector<Domain> domains;
#define TN_UNITY_DOMAIN(D) domains.push_back({#D, {}});
#define TN_UNITY_METHOD(D, h, Desc, P) \
  domains.back().methods.push_back({#h, &Find(#Desc), #P, "UnityBridgeEmpty"});
#define TN_UNITY_METHOD_RESULT(D, h, Desc, P, R) \
  domains.back().methods.push_back({#h, &Find(#Desc), #P, #R});
#include "bridge/unity/unity_bridge_unity_api_bases.def"
#undef TN_UNITY_DOMAIN
#undef TN_UNITY_METHOD
#undef TN_UNITY_METHOD_RESULT
  return domains;
}

void WriteUnityApi(Writer& w) {
  WriteFileHead(w, "domain",
                {"com.tovana.bridge.Records.*", "java.time.Duration",
                 "java.util.concurrent.CompletableFuture"});
  w.Line("/**");
  w.Line(" * The module's domain methods, one typed client per domain. Each call sends a request");
  w.Line(" * and returns a future of its typed result; it fails with {@link BridgeError} carrying");
  w.Line(" * the code and message the module answered, or \"timeout\" after the time-out (by");
  w.Line(" * default the module's own, " + std::to_string(UnityBridge::DefaultRequestTimeoutMs) +
         " ms).");
  w.Line(" */");
  w.Line("public final class UnityApi {");
  w.Line("  private UnityApi() {}");
  w.Line("");
  w.Line("  /** The module's own request time-out. */");
  w.Line("  public static final Duration DEFAULT_TIMEOUT = Duration.ofMillis(" +
         std::to_string(UnityBridge::DefaultRequestTimeoutMs) + ");");
  w.Line("");
  for (const Domain& d : Domains()) {
    w.Line("  public static final class " + d.name + " {");
    w.Line("    private final Bridge bridge;");
    w.Line("");
    w.Line("    " + d.name + "(Bridge bridge) {");
    w.Line("      this.bridge = bridge;");
    w.Line("    }");
    w.Line("");
    for (const DomainMethod& m : d.methods) {
      w.Line("    /** \"" + std::string(m.method->wire) + "\". */");
      w.Line("    public CompletableFuture<" + m.result + "> " + m.handler + "(" + m.params +
             " params) {");
      w.Line("      return " + m.handler + "(params, DEFAULT_TIMEOUT);");
      w.Line("    }");
      w.Line("");
      w.Line("    public CompletableFuture<" + m.result + "> " + m.handler + "(" + m.params +
             " params, Duration timeout) {");
      w.Line("      return bridge.request(" + Quote(m.method->wire) +
             ", params.toJson(), timeout).thenApply(" + m.result + "::fromResult);");
      w.Line("    }");
      w.Line("");
    }
    w.Line("  }");
    w.Line("");
  }
  w.Line("  /** Every domain's client over one bridge. */");
  w.Line("  public static final class Client {");
  for (const Domain& d : Domains())
    w.Line("    public final " + d.name + " " + Lower(d.name) + ";");
  w.Line("");
  w.Line("    public Client(Bridge bridge) {");
  for (const Domain& d : Domains())
    w.Line("      " + Lower(d.name) + " = new " + d.name + "(bridge);");
  w.Line("    }");
  w.Line("  }");
  w.Line("}");
}

bool Save(const std::string& path, const Writer& w) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << w.out.str();
  file.close();
  if (!file) {
    std::cerr << "tn-gen-java-bindings: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tn-gen-java-bindings OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  Writer records, native, unity;
  WriteRecords(records);
  WriteNativeApi(native);
  WriteUnityApi(unity);
  const bool ok = Save(dir + "/Records.java", records) && Save(dir + "/NativeApi.java", native) &&
                  Save(dir + "/UnityApi.java", unity);
  return ok ? 0 : 1;
}
