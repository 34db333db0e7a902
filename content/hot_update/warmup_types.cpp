/*
 * Builds ten lookup tables, such as a parsed catalog, cell poses, a search index, colours and text
 * labels, from data and formulas held in the code itself. Each table has a Build function, a
 * WarmCache alias that stores its one result, and a Log function that prints a short summary. The
 * macro table near the end ties a type's name to its cache and summary, and WarmupTypes hands the
 * resulting list to the caller. A type's hook and its summary share the same cache: whichever runs
 * first builds the table, the other finds it ready. Nothing resets a cache, so the references Get
 * returns stay good while the program runs.
 */
#include "hot_update/warmup_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "engine/log.h"
#include "engine/text.h"
#include "hot_update/warm_cache.h"

namespace TovaCommon {
namespace {

// --- TNMinigameManager: the minigame catalog, parsed from its embedded JSON.
struct Minigame {
  std::string id;
  std::string title;
  // Youngest age, in years, the game is meant for; the catalog must give it as a JSON integer,
  // since the builder reads it with as_int64.
  int minAge = 0;
  std::vector<std::string> skills;
};

// Every entry needs all four members, because the builder reads them with at(), which throws for a
// missing one. The order here is free: the builder sorts by id.
constexpr std::string_view MinigameCatalog = R"([
  {"id": "balloon-pop", "title": "Balloon Pop", "minAge": 3, "skills": ["counting", "colors"]},
  {"id": "letter-train", "title": "Letter Train", "minAge": 4, "skills": ["letters", "phonics"]},
  {"id": "shape-garden", "title": "Shape Garden", "minAge": 3, "skills": ["shapes"]},
  {"id": "word-bridge", "title": "Word Bridge", "minAge": 5, "skills": ["reading", "spelling"]},
  {"id": "number-rocket", "title": "Number Rocket", "minAge": 5, "skills": ["addition"]},
  {"id": "rhyme-river", "title": "Rhyme River", "minAge": 4, "skills": ["phonics", "listening"]},
  {"id": "pattern-parade", "title": "Pattern Parade", "minAge": 4, "skills": ["patterns", "logic"]},
  {"id": "story-stones", "title": "Story Stones", "minAge": 6, "skills": ["reading", "sequencing"]}
])";

// An exception from the parse or from a missing member leaves through WarmCache before the slot is
// filled, so the cache stays empty and the next Warm or Get builds again.
std::vector<Minigame> BuildMinigames() {
  std::vector<Minigame> games;
  const boost::json::value catalog = boost::json::parse(MinigameCatalog);
  for (const boost::json::value& item : catalog.as_array()) {
    const auto& o = item.as_object();
    // The strings are copied out of the JSON document, which is a local and is gone when the
    // function returns.
    Minigame game{std::string(o.at("id").as_string()),
                  std::string(o.at("title").as_string()),
                  static_cast<int>(o.at("minAge").as_int64()),
                  {}};
    for (const auto& skill : o.at("skills").as_array()) game.skills.emplace_back(skill.as_string());
    games.push_back(std::move(game));
  }
  // Sorting by id makes the result independent of the catalog's order: "number-rocket" moves ahead
  // of "shape-garden", and "balloon-pop" comes first.
  std::ranges::sort(games, {}, &Minigame::id);
  return games;
}
using Minigames = WarmCache<std::vector<Minigame>, &BuildMinigames>;

void LogMinigames() {
  const auto& games = Minigames::Get();
  size_t skills = 0;
  for (const auto& g : games) skills += g.skills.size();
  // front() needs at least one game, so the embedded catalog must not become an empty array.
  tn::engine::Debug::Log(fmt::format("TNMinigameManager: {} minigames, {} skill tags, first {}",
                                     games.size(), skills, games.front().id));
}

// --- Scroller cells: pose of every cell slot along the scroll axis.
struct CellPose {
  // Position along the scroll axis. It is 0 at the centre slot for storybook covers, so earlier
  // slots are negative, and 0 at the first column for play-zone cells.
  float x;
  float y;
  float scale;
  float alpha;
};

// Storybook covers shrink and fade away from the centre slot.
std::vector<CellPose> BuildStorybookPoses() {
  constexpr int Slots = 240;
  // With an even slot count the centre is not quite in the middle: slot 120 has 120 slots before
  // it and 119 after, so x runs from -37440 to 37128.
  constexpr int Centre = Slots / 2;
  constexpr float Spacing = 312.0f;
  std::vector<CellPose> poses;
  poses.reserve(Slots);
  for (int i = 0; i < Slots; ++i) {
    const float offset = static_cast<float>(i - Centre);
    // The falloff is complete six slots from the centre; the clamp keeps every slot further out at
    // the same scale of 0.75 and alpha of 0.4.
    const float t = std::clamp(std::fabs(offset) / 6.0f, 0.0f, 1.0f);
    // Smoothstep: flat at both ends, so covers ease in and out of the centre without a jump. Slot
    // 123 is three away, so t is 0.5, smooth is 0.5, scale is 0.875 and alpha is 0.7.
    const float smooth = t * t * (3.0f - 2.0f * t);
    poses.push_back({offset * Spacing, 0.0f, 1.0f - 0.25f * smooth, 1.0f - 0.6f * smooth});
  }
  return poses;
}
using StorybookPoses = WarmCache<std::vector<CellPose>, &BuildStorybookPoses>;

void LogStorybookPoses() {
  const auto& poses = StorybookPoses::Get();
  // The first slot is 120 away from the centre, well past the falloff, so the edge scale printed
  // is 0.75.
  tn::engine::Debug::Log(
      fmt::format("TNStorybookScroller_BaseCellView: {} slots, edge scale {:.2f}", poses.size(),
                  poses.front().scale));
}

// Play-zone game cells: three rows, each cell tilted by a stable hash of its index.
std::vector<CellPose> BuildPlayZonePoses() {
  constexpr int Rows = 3;
  constexpr int Columns = 80;
  std::vector<CellPose> poses;
  poses.reserve(size_t{Rows} * Columns);
  // Columns are the outer loop, so the cell at column c and row r is element c * 3 + r. The hash
  // below uses that same number; swapping the loops would break the match between a cell's index
  // and its pose.
  for (int c = 0; c < Columns; ++c) {
    for (int r = 0; r < Rows; ++r) {
      // The multiplication is unsigned on purpose: it wraps modulo 2^32, where a signed one would
      // overflow. Folding the high bits down then lets them affect the remainder taken next.
      std::uint32_t h = static_cast<std::uint32_t>(c * Rows + r) * 2654435761u;
      h ^= h >> 15;
      // Tilt lies between -0.5 and 0.499, which moves a cell by at most 6 units vertically and its
      // scale by at most 0.02. Cell 0 hashes to 0, so its tilt is -0.5, its y is -6 and its scale
      // is 0.98.
      const float tilt = static_cast<float>(h % 1000) / 1000.0f - 0.5f;
      const auto column = static_cast<float>(c);
      const auto row = static_cast<float>(r);
      poses.push_back({column * 228.0f, row * 236.0f + tilt * 12.0f, 1.0f + tilt * 0.04f, 1.0f});
    }
  }
  return poses;
}
using PlayZonePoses = WarmCache<std::vector<CellPose>, &BuildPlayZonePoses>;

void LogPlayZonePoses() {
  tn::engine::Debug::Log(
      fmt::format("TNPlayZoneScroller_GameCellView: {} cells", PlayZonePoses::Get().size()));
}

// --- TNSearchPageCellView: trigram index over the lesson titles it searches.
constexpr std::array<std::string_view, 24> LessonTitles = {"The Hungry Caterpillar Counts",
                                                           "Animals of the Farm",
                                                           "My First Words",
                                                           "Colors All Around",
                                                           "Shapes in the City",
                                                           "Bedtime for Little Bear",
                                                           "Ocean Friends",
                                                           "The Alphabet Parade",
                                                           "Counting Stars",
                                                           "Weather Watchers",
                                                           "Dinosaur Days",
                                                           "Fruits and Vegetables",
                                                           "Family and Friends",
                                                           "Vehicles that Go",
                                                           "Seasons Change",
                                                           "Music and Rhythm",
                                                           "Jungle Adventure",
                                                           "Space Explorers",
                                                           "Bugs in the Garden",
                                                           "Time to Brush",
                                                           "Opposites Attract",
                                                           "Rainbow Fish Swims",
                                                           "Big and Small",
                                                           "Letters Make Words"};

using TrigramIndex = std::unordered_map<std::string, std::vector<std::uint16_t>>;

// Maps each run of three lowercase bytes to the positions in LessonTitles that contain it, in
// ascending order. Spaces count as characters, and a query has to be lowercased the same way to
// match.
TrigramIndex BuildTrigramIndex() {
  TrigramIndex index;
  for (size_t i = 0; i < LessonTitles.size(); ++i) {
    const auto title = static_cast<std::uint16_t>(i);
    std::string lower(LessonTitles[i]);
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Written as p + 3 <= size rather than p <= size - 3, which would wrap around for a title
    // shorter than three bytes.
    for (size_t p = 0; p + 3 <= lower.size(); ++p) {
      auto& titles = index[lower.substr(p, 3)];
      // Titles are visited in ascending order, so a repeat within one title can only be the last
      // entry. "weather watchers" holds "her" twice, yet title 9 is listed once.
      if (titles.empty() || titles.back() != title) titles.push_back(title);
    }
  }
  return index;
}
using SearchIndex = WarmCache<TrigramIndex, &BuildTrigramIndex>;

void LogSearchIndex() {
  const auto& index = SearchIndex::Get();
  // Uses find because the index is const and a missing trigram must not add an entry. With these
  // titles only "Counting Stars" holds "sta".
  const auto star = index.find("sta");
  tn::engine::Debug::Log(fmt::format("TNSearchPageCellView: {} trigrams, 'sta' in {} titles",
                                     index.size(), star == index.end() ? 0 : star->second.size()));
}

// --- NewGameS3BaseItem: the item tint palette, one colour per degree of hue.
struct Rgb {
  std::uint8_t r, g, b;
};

// HSV to RGB at fixed saturation and value; the element index is the hue in degrees, 0 to 359.
std::vector<Rgb> BuildPalette() {
  std::vector<Rgb> palette;
  palette.reserve(360);
  constexpr float S = 0.55f;
  constexpr float V = 0.95f;
  for (int hue = 0; hue < 360; ++hue) {
    const float h = static_cast<float>(hue) / 60.0f;
    const float c = V * S;
    // The second-largest channel rises and falls across each pair of 60-degree sectors. At hue 30,
    // h is 0.5 and x is half of c, which gives #f2b06d; at hue 0, x is 0, which gives #f26d6d.
    const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
    const float m = V - c;
    float r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
      case 0:
        r = c, g = x;
        break;
      case 1:
        r = x, g = c;
        break;
      case 2:
        g = c, b = x;
        break;
      case 3:
        g = x, b = c;
        break;
      case 4:
        r = x, b = c;
        break;
      // Only sector 5, hues 300 to 359, gets here, since h stays below 6.
      default:
        r = c, b = x;
        break;
    }
    const auto to8 = [m](float v) {
      // The largest channel is c + m = V = 0.95, which rounds to 242, so the cast to eight bits
      // cannot overflow. Raising V above 1 would break that.
      return static_cast<std::uint8_t>(std::lround((v + m) * 255.0f));
    };
    palette.push_back({to8(r), to8(g), to8(b)});
  }
  return palette;
}
using Palette = WarmCache<std::vector<Rgb>, &BuildPalette>;

void LogPalette() {
  const Rgb red = Palette::Get().front();
  tn::engine::Debug::Log(fmt::format("NewGameS3BaseItem: {} tints, hue 0 = #{:02x}{:02x}{:02x}",
                                     Palette::Get().size(), red.r, red.g, red.b));
}

// --- NewGameS3LevelItem: score needed for one, two and three stars on each level.
std::vector<std::array<int, 3>> BuildStarThresholds() {
  std::vector<std::array<int, 3>> levels;
  levels.reserve(200);
  for (int level = 1; level <= 200; ++level) {
    // Levels count from 1 but elements from 0, so level n is element n - 1. Each level asks 3.5%
    // more than the one before.
    const double base = 100.0 * std::pow(1.035, level - 1);
    // All three scores come from the unrounded base and are cut to whole numbers last. Level 1
    // gives 100, 160 and 225; level 2 has a base of 103.5 and gives 103, 165 and 232.
    levels.push_back(
        {static_cast<int>(base), static_cast<int>(base * 1.6), static_cast<int>(base * 2.25)});
  }
  return levels;
}
using StarThresholds = WarmCache<std::vector<std::array<int, 3>>, &BuildStarThresholds>;

void LogStarThresholds() {
  const auto& levels = StarThresholds::Get();
  tn::engine::Debug::Log(fmt::format("NewGameS3LevelItem: {} levels, last three-star score {}",
                                     levels.size(), levels.back()[2]));
}

// --- NewGameS3ContinueLearningPage: progress labels with their width in UTF-16 units.
struct ProgressLabel {
  std::string text;
  size_t units;
};

std::vector<ProgressLabel> BuildProgressLabels() {
  std::vector<ProgressLabel> labels;
  labels.reserve(101);
  for (int percent = 0; percent <= 100; ++percent) {
    std::string text = fmt::format("已完成 {}%", percent);
    // Measured before the text is moved into the label. "已完成 100%" is 8 units but 14 bytes, so the
    // byte size would not do as a width.
    const size_t units = tn::text::Utf16Length(text);
    labels.push_back({std::move(text), units});
  }
  return labels;
}
using ProgressLabels = WarmCache<std::vector<ProgressLabel>, &BuildProgressLabels>;

void LogProgressLabels() {
  const auto& labels = ProgressLabels::Get();
  // The last label, 100%, has the most digits and is therefore the widest.
  tn::engine::Debug::Log(fmt::format("NewGameS3ContinueLearningPage: {} labels, widest {} units",
                                     labels.size(), labels.back().units));
}

// --- TNPlayZonePanel: panel rectangles for the screen aspect ratios the app supports.
struct PanelLayout {
  // Width divided by height, equal to the map key divided by 100.
  float aspect;
  float width;
  float height;
  int columns;
};

std::map<int, PanelLayout> BuildPanelLayouts() {
  std::map<int, PanelLayout> layouts;  // keyed by aspect × 100
  // Integer keys step exactly and compare exactly, which floats would not. The 21 keys are
  // multiples of 5, so a ratio such as 16:9, about 1.78, has no entry of its own and must be
  // matched to a neighbour.
  for (int key = 125; key <= 225; key += 5) {
    const float aspect = static_cast<float>(key) / 100.0f;
    const float height = 1080.0f * 0.72f;
    const float width = std::min(height * aspect, 1920.0f * 0.94f);
    // Columns are whole 240-unit cells that fit the width. Key 125 gives a width of 972 and 4
    // columns; key 225 gives 1749.6 and 7.
    layouts[key] = {aspect, width, height, std::max(2, static_cast<int>(width / 240.0f))};
  }
  return layouts;
}
using PanelLayouts = WarmCache<std::map<int, PanelLayout>, &BuildPanelLayouts>;

void LogPanelLayouts() {
  const auto& layouts = PanelLayouts::Get();
  // The map is ordered by key, so its last entry is the widest aspect ratio.
  tn::engine::Debug::Log(fmt::format("TNPlayZonePanel: {} layouts, widest {} columns",
                                     layouts.size(), layouts.rbegin()->second.columns));
}

// --- TNGameCompletedRewardsController: the reward pop easing, a cubic Bezier sampled.
std::vector<float> BuildRewardEasing() {
  constexpr float X1 = 0.34f, Y1 = 1.56f, X2 = 0.64f, Y2 = 1.0f;  // ease-out with overshoot
  // One coordinate of a cubic Bezier whose end points are fixed at 0 and 1; a and b are the two
  // control values.
  const auto bezier = [](float a, float b, float t) {
    const float u = 1.0f - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
  };
  // The derivative of bezier by t, needed for the Newton step; the two formulas must change
  // together.
  const auto slope = [](float a, float b, float t) {
    const float u = 1.0f - t;
    return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1.0f - b);
  };
  std::vector<float> samples(1024);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Dividing by size - 1 puts the first sample at x = 0 and the last at exactly x = 1, so the
    // easing starts at 0 and ends at 1.
    const float x = static_cast<float>(i) / static_cast<float>(samples.size() - 1);
    float t = x;
    for (int step = 0; step < 8; ++step) {  // Newton: solve bezier_x(t) = x
      const float d = slope(X1, X2, t);
      // A nearly flat curve would make the division below blow up, so the current t is kept
      // instead.
      if (std::fabs(d) < 1e-6f) break;
      // The clamp keeps a step that overshoots inside the curve's own range of t.
      t = std::clamp(t - (bezier(X1, X2, t) - x) / d, 0.0f, 1.0f);
    }
    samples[i] = bezier(Y1, Y2, t);
  }
  return samples;
}
using RewardEasing = WarmCache<std::vector<float>, &BuildRewardEasing>;

void LogRewardEasing() {
  const auto& samples = RewardEasing::Get();
  tn::engine::Debug::Log(fmt::format("TNGameCompletedRewardsController: {} samples, peak {:.3f}",
                                     samples.size(), *std::ranges::max_element(samples)));
}

// --- TNLessonLoaderWindow: loading tips cut to the window's 24 UTF-16 units.
constexpr std::array<std::string_view, 6> LoadingTips = {
    "Tip: tap the star to hear the word again!",
    "小提示：点击星星可以再听一遍单词哦！",
    "Take a deep breath — your lesson is almost ready.",
    "Did you know? Octopuses have three hearts 🐙🐙🐙",
    "Sing along with the song to learn faster.",
    "别忘了休息一下眼睛，看看远处的绿色植物。"};

std::vector<std::string> BuildTips() {
  constexpr size_t WindowUnits = 24;
  std::vector<std::string> tips;
  for (std::string_view tip : LoadingTips) {
    const std::string_view cut = tn::text::Utf16Prefix(tip, WindowUnits);
    // The cut is a prefix of the tip, so equal byte sizes mean nothing was removed and no ellipsis
    // is due. The first tip becomes "Tip: tap the star to hea…", while the second, 18 units long,
    // stays whole.
    tips.emplace_back(cut.size() == tip.size() ? std::string(tip) : std::string(cut) + "…");
  }
  return tips;
}
using Tips = WarmCache<std::vector<std::string>, &BuildTips>;

void LogTips() {
  tn::engine::Debug::Log(
      fmt::format("TNLessonLoaderWindow: {} tips, first '{}'", Tips::Get().size(), Tips::Get()[0]));
}

// The table: full name, the cache its pre-compile hook warms, its summary.
#define TN_WARM_TYPES(X)                                                              \
  X("TovaCommon.TNMinigameManager", Minigames, LogMinigames)                          \
  X("TovaCommon.TNStorybookScroller_BaseCellView", StorybookPoses, LogStorybookPoses) \
  X("TovaCommon.TNPlayZoneScroller_GameCellView", PlayZonePoses, LogPlayZonePoses)    \
  X("TNSearchPageCellView", SearchIndex, LogSearchIndex)                              \
  X("NewGameS3BaseItem", Palette, LogPalette)                                         \
  X("NewGameS3LevelItem", StarThresholds, LogStarThresholds)                          \
  X("TovaCommon.NewGameS3ContinueLearningPage", ProgressLabels, LogProgressLabels)    \
  X("TovaCommon.TNPlayZonePanel", PanelLayouts, LogPanelLayouts)                      \
  X("TNGameCompletedRewardsController", RewardEasing, LogRewardEasing)                \
  X("TNLessonLoaderWindow", Tips, LogTips)

// Gives each type its own one-element method array, named after its summary function, for the type
// list below to point at. Two rows sharing a summary function would define the same array twice
// and fail to compile.
#define TN_SUMMARY_METHOD(name, cache, summary) \
  constexpr tn::code::MethodDefinition summary##Methods[] = {{"LogSummary", &(summary)}};
TN_WARM_TYPES(TN_SUMMARY_METHOD)
#undef TN_SUMMARY_METHOD

#define TN_TYPE(name, cache, summary) {name, summary##Methods, &cache::Warm},
constexpr tn::code::TypeDefinition Types[] = {TN_WARM_TYPES(TN_TYPE)};
#undef TN_TYPE
#undef TN_WARM_TYPES

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run;
// entries keep the order of the macro table.
std::span<const tn::code::TypeDefinition> WarmupTypes() { return Types; }

}  // namespace TovaCommon
