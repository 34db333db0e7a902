#include "engine/prefs.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "engine/atomic_file.h"
#include "engine/engine.h"
#include "engine/json_writer.h"
#include "engine/log.h"

namespace tn::engine {

namespace json = boost::json;

namespace {
// The file is {"key": {"s": "text"} | {"i": 5} | {"f": 0.5}}; one member per key says its type.
// JSON has no NaN or infinities: those floats are written as the texts below.
constexpr std::string_view kNaN = "NaN";
constexpr std::string_view kInfinity = "Infinity";
constexpr std::string_view kNegativeInfinity = "-Infinity";

json::value FloatToJson(float f) {
  if (std::isnan(f)) return json::string(kNaN);
  if (std::isinf(f)) return json::string(f > 0 ? kInfinity : kNegativeInfinity);
  return static_cast<double>(f);
}

std::optional<float> FloatFromJson(const json::value& v) {
  if (v.is_number()) return static_cast<float>(v.to_number<double>());
  if (!v.is_string()) return std::nullopt;
  const std::string_view text = v.get_string();
  if (text == kNaN) return std::numeric_limits<float>::quiet_NaN();
  if (text == kInfinity) return std::numeric_limits<float>::infinity();
  if (text == kNegativeInfinity) return -std::numeric_limits<float>::infinity();
  return std::nullopt;
}

// A lost save loses what the launch stored for the next run: the people on call see why.
void LogSaveFailure(const std::filesystem::path& file, int err) {
  Debug::LogWarning(
      fmt::format("PlayerPrefs: could not save {}: {}", file.string(), std::strerror(err)));
}

// A file that does not parse is moved aside rather than lost in silence: it may hold a
// downloaded version the launch would otherwise forget, and the people on call can read it.
void KeepDamagedFile(FileSystem& files, const std::filesystem::path& file, std::string_view why) {
  std::filesystem::path aside = file;
  aside += ".corrupt";
  const int err = files.Rename(file, aside);  // replaces the one kept before
  Debug::LogWarning(fmt::format(
      "PlayerPrefs: {} is damaged ({}); {}, and the preferences start empty", file.string(), why,
      err == 0 ? "it is kept as " + aside.string()
               : fmt::format("it cannot be kept as {} ({})", aside.string(), std::strerror(err))));
}

bool SameFile(const std::optional<FileStat>& now, const FileStat& then) {
  return now && !now->folder && now->size == then.size && now->mtimeNs == then.mtimeNs;
}

}  // namespace

PrefsStore::PrefsStore(std::filesystem::path file, std::shared_ptr<FileSystem> files)
    : m_File(std::move(file)), m_Files(std::move(files)) {
  if (!m_Files) m_Files = PosixFileSystem::Instance();
  if (m_File.empty()) return;
  RemoveStaleTemporaries(*m_Files, m_File);
  // The same bound as a save's, so whatever was saved loads again; a larger file is not
  // read whole (it cannot be ours). The text is kept as read, so a save of the same text
  // can be skipped.
  if (const int err = m_Files->ReadFile(m_File, MaxFileBytes, m_FileText)) {
    m_FileText.clear();
    if (err == EFBIG) {
      KeepDamagedFile(*m_Files, m_File, fmt::format("over {} bytes", MaxFileBytes));
    } else if (err != ENOENT) {
      Debug::LogWarning(fmt::format("PlayerPrefs: cannot read {}: {}; the preferences start empty",
                                    m_File.string(), std::strerror(err)));
    }
    return;
  }
  // Values are byte strings: whatever was saved must load again, valid UTF-8 or not.
  json::parse_options options;
  options.allow_invalid_utf8 = true;
  json::error_code ec;
  json::value doc = json::parse(m_FileText, ec, {}, options);
  if (ec || !doc.is_object()) {
    m_FileText.clear();
    KeepDamagedFile(*m_Files, m_File, ec ? ec.message() : "not a JSON object");
    return;
  }
  m_FileStat = m_Files->Stat(m_File);
  for (const auto& [key, entry] : doc.as_object()) {
    if (!entry.is_object()) continue;
    const auto& e = entry.as_object();
    if (const auto* s = e.if_contains("s"); s && s->is_string()) {
      m_Values[std::string(key)] = std::string(s->as_string());
    } else if (const auto* i = e.if_contains("i"); i && i->is_int64()) {
      m_Values[std::string(key)] = static_cast<int>(i->as_int64());
    } else if (const auto* f = e.if_contains("f")) {
      if (const auto value = FloatFromJson(*f)) m_Values[std::string(key)] = *value;
    }
  }
}

std::string PrefsStore::GetString(const std::string& key, const std::string& defaultValue) const {
  std::lock_guard lock(m_Mutex);
  auto it = m_Values.find(key);
  if (it == m_Values.end()) return defaultValue;
  const auto* v = std::get_if<std::string>(&it->second);
  return v ? *v : defaultValue;
}

int PrefsStore::GetInt(const std::string& key, int defaultValue) const {
  std::lock_guard lock(m_Mutex);
  auto it = m_Values.find(key);
  if (it == m_Values.end()) return defaultValue;
  const auto* v = std::get_if<int>(&it->second);
  return v ? *v : defaultValue;
}

float PrefsStore::GetFloat(const std::string& key, float defaultValue) const {
  std::lock_guard lock(m_Mutex);
  auto it = m_Values.find(key);
  if (it == m_Values.end()) return defaultValue;
  const auto* v = std::get_if<float>(&it->second);
  return v ? *v : defaultValue;
}

bool PrefsStore::HasKey(const std::string& key) const {
  std::lock_guard lock(m_Mutex);
  return m_Values.count(key) != 0;
}

void PrefsStore::SetString(const std::string& key, const std::string& value) {
  std::lock_guard lock(m_Mutex);
  m_Values[key] = value;
}

void PrefsStore::SetInt(const std::string& key, int value) {
  std::lock_guard lock(m_Mutex);
  m_Values[key] = value;
}

void PrefsStore::SetFloat(const std::string& key, float value) {
  std::lock_guard lock(m_Mutex);
  m_Values[key] = value;
}

void PrefsStore::DeleteKey(const std::string& key) {
  std::lock_guard lock(m_Mutex);
  m_Values.erase(key);
}

void PrefsStore::DeleteAll() {
  std::lock_guard lock(m_Mutex);
  m_Values.clear();
}

bool PrefsStore::Save() {
  if (m_File.empty()) return true;  // in-memory store
  // One save at a time, snapshot included: two writers of the one temporary file would
  // mix their texts, and an older snapshot must not land after a newer one.
  std::lock_guard saving(m_SaveMutex);
  json::object doc;
  {
    std::lock_guard lock(m_Mutex);
    for (const auto& [key, value] : m_Values) {
      json::object entry;
      if (const auto* s = std::get_if<std::string>(&value)) {
        entry["s"] = *s;
      } else if (const auto* i = std::get_if<int>(&value)) {
        entry["i"] = *i;
      } else {
        entry["f"] = FloatToJson(std::get<float>(value));
      }
      doc[key] = std::move(entry);
    }
  }
  std::string text = tn::json::Serialize(doc);
  if (text.size() > MaxFileBytes) {
    // It could not be loaded again; the file on disk stays as it was.
    Debug::LogWarning(fmt::format("PlayerPrefs: could not save {}: {} bytes, over the bound of {}",
                                  m_File.string(), text.size(), MaxFileBytes));
    return false;
  }
  if (m_FileStat && text == m_FileText && SameFile(m_Files->Stat(m_File), *m_FileStat)) return true;
  // A missing folder shows as the write's failure below.
  m_Files->CreateFolders(m_File.parent_path());
  // A crash, a full disk or a failed rename leaves the old file or the new one.
  if (const auto failure = WriteFileAtomically(*m_Files, m_File, text)) {
    LogSaveFailure(m_File, failure->err);
    m_FileStat.reset();
    return false;
  }
  m_FileStat = m_Files->Stat(m_File);
  m_FileText = std::move(text);
  return true;
}

namespace {
PrefsStore& CurrentStore() { return Engine::Instance().prefs(); }
}  // namespace

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) {
  return CurrentStore().GetString(key, defaultValue);
}
int PlayerPrefs::GetInt(const std::string& key, int defaultValue) {
  return CurrentStore().GetInt(key, defaultValue);
}
float PlayerPrefs::GetFloat(const std::string& key, float defaultValue) {
  return CurrentStore().GetFloat(key, defaultValue);
}
bool PlayerPrefs::HasKey(const std::string& key) { return CurrentStore().HasKey(key); }
void PlayerPrefs::SetString(const std::string& key, const std::string& value) {
  CurrentStore().SetString(key, value);
}
void PlayerPrefs::SetInt(const std::string& key, int value) { CurrentStore().SetInt(key, value); }
void PlayerPrefs::SetFloat(const std::string& key, float value) {
  CurrentStore().SetFloat(key, value);
}
void PlayerPrefs::DeleteKey(const std::string& key) { CurrentStore().DeleteKey(key); }
bool PlayerPrefs::Save() { return CurrentStore().Save(); }

}  // namespace tn::engine
