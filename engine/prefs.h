#pragma once
// PlayerPrefs: persistent string/int/float values by key, saved explicitly.
//
// Values live in memory until a save, which writes one file atomically (temporary file,
// flush, fsync, rename), so a crash during a save leaves the previous file intact. A save
// whose text the file already holds (as this store loaded or last wrote it, its size and
// modification time unchanged since) writes nothing: the flush costs a launch a
// millisecond. A key holds one value of one type; setting another type replaces it;
// reading it as a different type gives the default.
//
// With the engine's durable-write lane (engine/durable_write_lane.h) the writes run on
// the lane, in the order of the saves: Save() waits for its write and says whether it
// took; SaveInBackground() takes the values as they are now and returns at once, for a
// save whose loss to a kill the next launch redoes. Saves of one frame queued behind each
// other write the file once, with the newest values.
//
//   PlayerPrefs::SetString("ResourceVersion", "1.2.0");
//   PlayerPrefs::Save();
//   PlayerPrefs::SetInt("haveShownLogo", 1);
//   PlayerPrefs::SaveInBackground();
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
#include <vector>

#include "engine/durable_write_lane.h"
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
  // values in memory only. files: default the operating system's. lane: where the writes
  // run (none: on the saving thread); it must outlive the store.
  explicit PrefsStore(std::filesystem::path file, std::shared_ptr<FileSystem> files = nullptr,
                      DurableWriteLane* lane = nullptr);
  // Waits for the store's write still on the lane.
  ~PrefsStore();
  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;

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
  // <reason>"; a text over MaxFileBytes is such a failure. Returns once the file holds
  // the values (and every save before it is written).
  bool Save();
  // The same save on the lane, without waiting for it (without a lane: Save()). A failure
  // is logged when the write fails, with failureNote as a warning after it when given; the
  // values stay in memory for the next save.
  void SaveInBackground(std::string failureNote = {});

  const std::filesystem::path& file() const { return m_File; }

 private:
  using Value = std::variant<std::string, int, float>;
  // One write of the file: the text, and once written whether it took.
  struct Write {
    std::string text;
    std::vector<std::string> failureNotes;
    bool ok = false;
  };
  // The values' text; nullopt (logged) when over MaxFileBytes.
  std::optional<std::string> Snapshot() const;
  // The write that will carry the values now (queued, merged into the queued one, or
  // none when the file or the queued write holds them already), under m_SaveMutex.
  std::shared_ptr<Write> Queue(std::string text, std::string failureNote,
                               DurableWriteLane::Ticket& ticket);
  void Perform(Write& write);

  std::filesystem::path m_File;
  std::shared_ptr<FileSystem> m_Files;
  DurableWriteLane* m_Lane;
  mutable std::mutex m_Mutex;  // the values
  std::map<std::string, Value> m_Values;
  // Saves, one at a time from snapshot to queue (an older snapshot never lands after a
  // newer one); without a lane the write itself too.
  std::mutex m_SaveMutex;
  // Under m_FileMutex: what the file holds as this store last read or wrote it, and its
  // stat then; the last write queued on the lane, its ticket and its text.
  std::mutex m_FileMutex;
  std::string m_FileText;
  std::optional<FileStat> m_FileStat;
  std::shared_ptr<Write> m_Queued;
  DurableWriteLane::Ticket m_QueuedTicket = 0;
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
  static void SaveInBackground(std::string failureNote = {});
};

}  // namespace tn::engine
