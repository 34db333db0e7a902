// tn-metagen OUTDIR: writes the supplementary metadata blob of each of the module's own
// assemblies into OUTDIR, named by its package location, and prints the locations in
// catalog order. Run by the build, so the blobs always describe the module being built.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "coderuntime/metadata_blob.h"
#include "coderuntime/own_assemblies.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tn-metagen OUTDIR\n");
    return 2;
  }
  try {
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    for (const tn::code::OwnAssembly& own : tn::code::OwnAssemblies::All()) {
      const std::string blob = tn::code::WriteMetadataBlob({own.simpleName, own.interfaceEntries});
      const std::filesystem::path file = out / own.location;
      const std::filesystem::path temporary = file.string() + ".tmp";
      {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream.write(blob.data(), static_cast<std::streamsize>(blob.size()));
        if (!stream.flush()) throw std::runtime_error("cannot write " + temporary.string());
      }
      std::filesystem::rename(temporary, file);
      std::printf("%s\n", own.location.c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tn-metagen: %s\n", e.what());
    return 1;
  }
}
