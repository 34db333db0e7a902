package com.tovana.bridge;

import org.json.JSONObject;

/** A bridge payload record (see {@link Records}): writes itself as the module writes it. */
public interface Record {
  JSONObject toJson();
}
