// tn-recipe-locations IN OUT: copies the package recipe IN to OUT with its
// "requiredLocations" set to every location the module's launch loads, taken from the
// launch itself, so the recipe and the launch cannot drift apart. Run by the build.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/json.hpp>

#include "launch/entrance_launch.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tn-recipe-locations IN OUT\n");
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const boost::json::value recipe = boost::json::parse(text);
    if (!recipe.is_object() || recipe.as_object().contains("requiredLocations"))
      throw std::runtime_error(std::string(argv[1]) +
                               " must be an object without \"requiredLocations\"");
    boost::json::array required;
    for (const std::string& location : TovaCommon::EntranceLaunch::RequiredPackageLocations())
      required.emplace_back(location);
    // The member goes in before the closing brace: the recipe keeps its own layout (one
    // asset a line), for whoever reads or edits the staged copy.
    const size_t close = text.find_last_of('}');
    const std::string staged = text.substr(0, close) +
                               ",\n \"requiredLocations\": " + boost::json::serialize(required) +
                               text.substr(close);
    const std::filesystem::path out = argv[2];
    const std::filesystem::path temporary = out.string() + ".tmp";
    {
      std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
      stream << staged;
      if (!stream.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, out);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tn-recipe-locations: %s\n", e.what());
    return 1;
  }
}
