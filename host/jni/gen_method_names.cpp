// Writes the Java constants class of the bridge's wire names from the method table, so a
// JVM host never types a method name by hand. Usage: tn-gen-java-methods OUT.java
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tn-gen-java-methods OUT.java\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(
      "// Generated at build time from bridge/registry/unity_bridge_methods.def: do not edit.\n"
      "package com.tovana.app.unity.bridge;\n\n"
      "/** The wire names of the bridge's methods, in registry order. */\n"
      "public final class UnityBridgeMethodNames {\n"
      "  private UnityBridgeMethodNames() {}\n\n",
      out);
#define TN_BRIDGE_METHOD(field, wire, params, result, platform, note) \
  std::fprintf(out, "  public static final String %s = \"%s\";\n", #field, wire);
#include "bridge/registry/unity_bridge_methods.def"
#undef TN_BRIDGE_METHOD
  std::fputs(
      "\n  /** Every wire name, in registry order. */\n  public static final String[] ALL = {\n",
      out);
#define TN_BRIDGE_METHOD(field, wire, params, result, platform, note) \
  std::fprintf(out, "    %s,\n", #field);
#include "bridge/registry/unity_bridge_methods.def"
#undef TN_BRIDGE_METHOD
  std::fputs("  };\n}\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}
