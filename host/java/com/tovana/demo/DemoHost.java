package com.tovana.demo;

import com.tovana.module.Module;
import com.tovana.module.ModuleException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Boots the demo package in a JVM: java -Djava.library.path=LIBDIR -cp JARS
 * com.tovana.demo.DemoHost DEMO_DIR [DATA_DIR]. Runs frames on the module's manual
 * clock (1/60 s each) until one second after the launch completes, at most 20 s.
 */
public final class DemoHost {
  public static void main(String[] args) throws ModuleException {
    if (args.length < 1) {
      System.err.println("usage: DemoHost DEMO_DIR [DATA_DIR]");
      System.exit(2);
    }
    Path demo = Path.of(args[0]);
    Path data = args.length > 1 ? Path.of(args[1]) : demo.resolve("jvmdata");
    HostApp host = new HostApp(true);
    try (Module module = Module.create(config(demo, data, "{\"platform\":\"Android\"}"))) {
      host.attach(module);
      int after = -1;
      for (int frame = 0; frame < 20 * 60 && after < 60; frame++) {
        module.frame(1.0 / 60);
        if (host.logoCompleted) after++;
      }
      module.quit();
    }
    System.out.println(
        "DemoHost: " + host.envelopes.size() + " envelopes; launch "
            + (host.logoCompleted ? "completed" : "not completed"));
    System.exit(host.logoCompleted ? 0 : 1);
  }

  /** The module's configuration for a demo folder (as tn-host builds it). */
  public static String config(Path demo, Path data, String deviceJson) {
    StringBuilder c = new StringBuilder("{");
    c.append("\"builtinDir\":").append(Json.quote(demo.resolve("builtin").toString()));
    c.append(",\"dataDir\":").append(Json.quote(data.toString()));
    c.append(",\"clock\":\"manual\",\"device\":").append(deviceJson);
    Path key = demo.resolve("package_public.pem");
    if (Files.isRegularFile(key))
      c.append(",\"packagePublicKeyFile\":").append(Json.quote(key.toString()));
    return c.append('}').toString();
  }
}
