#pragma once
// PlayerPrefs: persistent string/int/float values by key, saved explicitly.
//
// Values live in memory until Save(), which writes one file atomically (temporary file,
// flush, fsync, rename), so a crash during a save leaves the previous file intact. A save
// whose text the file already holds (as this store loaded or last wrote it, its size and
// modification time unchanged since) writes nothing: the flush costs a launch a
// millisecond. A
// key holds one value of one type; setting another type replaces it; reading it as a
// different type gives the default.
//
//   PlayerPrefs::SetString("ResourceVersion", "1.2.0");
//   PlayerPrefs::Save();
//   int n = PlayerPrefs::GetInt("WarmupUnfinishedRuns", 0);
//
// The file is read and written through the engine's FileSystem (engine/file_system.h).
// The static functions use the current engine's store. Thread safety: any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engine/file_system.h"

namespace tn::engine {

class PrefsStore {
 public:
  // The file's bound, both ways: a save over it fails, a file over it is damaged.
  static constexpr uint64_t MaxFileBytes = uint64_t{64} << 20;

  // Loads the file when present. A damaged one (it does not parse, is not an object, is
  // empty or over MaxFileBytes) is renamed to "<file>.corrupt" (the last one only) with a
  // warning naming it and why; one that cannot be read gets a warning. Either way the
  // store starts empty and the next save writes the file anew. An empty path keeps the
  // values in memory only. files: default the operating system's.
  explicit PrefsStore(std::filesystem::path file, std::shared_ptr<FileSystem> files = nullptr);

  std::string GetString(const std::string& key, const std::string& defaultValue = {}) const;
  int GetInt(const std::string& key, int defaultValue = 0) const;
  float GetFloat(const std::string& key, float defaultValue = 0.0f) const;
  bool HasKey(const std::string& key) const;
  void SetString(const std::string& key, const std::string& value);
  void SetInt(const std::string& key, int value);
  void SetFloat(const std::string& key, float value);
  void DeleteKey(const std::string& key);
  void DeleteAll();
  // Writes the file; returns false (and keeps the previous file, and every value in
  // memory) when it cannot, and logs a warning "PlayerPrefs: could not save <file>:
  // <reason>"; a text over MaxFileBytes is such a failure.
  bool Save();

  const std::filesystem::path& file() const { return m_File; }

 private:
  using Value = std::variant<std::string, int, float>;
  std::filesystem::path m_File;
  std::shared_ptr<FileSystem> m_Files;
  mutable std::mutex m_Mutex;
  std::mutex m_SaveMutex;
  std::map<std::string, Value> m_Values;
  // What the file holds as this store last read or wrote it, and its stat then (under
  // m_SaveMutex).
  std::string m_FileText;
  std::optional<FileStat> m_FileStat;
};

class PlayerPrefs {
 public:
  static std::string GetString(const std::string& key, const std::string& defaultValue = {});
  static int GetInt(const std::string& key, int defaultValue = 0);
  static float GetFloat(const std::string& key, float defaultValue = 0.0f);
  static bool HasKey(const std::string& key);
  static void SetString(const std::string& key, const std::string& value);
  static void SetInt(const std::string& key, int value);
  static void SetFloat(const std::string& key, float value);
  static void DeleteKey(const std::string& key);
  static bool Save();
};

}  // namespace tn::engine
