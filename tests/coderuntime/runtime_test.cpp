/*
 * Loads small test assemblies from their bytes and checks what the runtime then lists, finds,
 * invokes and refuses. Test assemblies report back as text through the recorder in test_support,
 * which a test empties with TakeRecords and compares in order. The runtime's list, the component
 * registry and the records are shared by the whole process, so the fixture resets them around each
 * test. The last part feeds damaged or unsuitable bytes to the loader and expects an
 * AssemblyLoadError, an unchanged list and no descriptor left open.
 */
#include "coderuntime/runtime.h"

#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coderuntime/interpreter.h"
#include "coderuntime/own_assemblies.h"
#include "engine/object.h"
#include "engine/scene.h"
#include "engine/static_reset.h"
#include "engine/task.h"
#include "tests/coderuntime/test_support.h"

namespace tn::code {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tn::test::ReadFileBytes;
using tn::test::TakeRecords;
using tn::test::TestAssembly;

// Reduces assemblies to their simple names in the given order, duplicates kept, so a list
// comparison checks order and count at once.
std::vector<std::string> Names(const std::vector<const Assembly*>& assemblies) {
  std::vector<std::string> names;
  for (const Assembly* a : assemblies) names.push_back(a->simpleName());
  return names;
}

// The names a freshly reset runtime must list, taken from the own-assembly table instead of
// written out here.
std::vector<std::string> OwnNames() {
  std::vector<std::string> names;
  for (const OwnAssembly& own : OwnAssemblies::All()) names.push_back(own.simpleName);
  return names;
}

// Fixture that isolates tests sharing one process. It has no members of its own: the state it
// resets lives in the runtime, the engine and the recorder.
class RuntimeTest : public ::testing::Test {
 protected:
  // Each test starts as a fresh module would: own assemblies only.
  void SetUp() override {
    engine::StaticResets::RunAll();
    // Throws away whatever an earlier test recorded but did not take; otherwise the exact
    // ElementsAre checks would see foreign entries.
    TakeRecords();
  }
  // Resets once more so that assemblies loaded by the last test do not stay listed for other
  // suites in the same process.
  void TearDown() override { engine::StaticResets::RunAll(); }

  // Takes the build target's name, not the assembly's simple name: "tn_test_assembly_beta" is read
  // from tn_test_assembly_beta.so and then reports itself as "Beta". Every call loads again, even
  // for a target that is already loaded.
  static const Assembly& Load(const std::string& target) {
    return Runtime::LoadAssembly(ReadFileBytes(TestAssembly(target)));
  }
};

TEST_F(RuntimeTest, ListsOwnAssembliesFirstThenLoadedOnesInLoadOrder) {
  EXPECT_EQ(Names(Runtime::GetAssemblies()), OwnNames());
  // Pins the size of the own-assembly table. A change to that table must be carried over here and
  // to the fixed indexes in the demo content test.
  ASSERT_EQ(OwnNames().size(), 7u);

  // Beta goes first on purpose: a runtime that sorted by name would list Alpha before it and fail
  // the last check.
  const Assembly& beta = Load("tn_test_assembly_beta");
  const Assembly& alpha = Load("tn_test_assembly_alpha");
  EXPECT_EQ(beta.simpleName(), "Beta");
  EXPECT_EQ(alpha.origin(), Assembly::Origin::HotUpdate);

  auto expected = OwnNames();
  expected.insert(expected.end(), {"Beta", "Alpha"});
  EXPECT_EQ(Names(Runtime::GetAssemblies()), expected);
}

TEST_F(RuntimeTest, FindsTypesAndMethodsWithoutFailingAndInvokesThem) {
  const Assembly& alpha = Load("tn_test_assembly_alpha");
  EXPECT_EQ(alpha.GetType("Alpha.Missing"), nullptr);
  EXPECT_EQ(alpha.GetType("shared.type"), nullptr) << "lookups are ordinal";
  ASSERT_NE(alpha.GetType("GlobalAlpha"), nullptr);

  const Type* shared = alpha.GetType("Shared.Type");
  ASSERT_NE(shared, nullptr);
  // Compares addresses, not names: the type must point back to the very assembly object that
  // LoadAssembly returned.
  EXPECT_EQ(&shared->assembly(), &alpha);
  EXPECT_EQ(shared->GetMethod("Missing"), nullptr);
  const Method* which = shared->GetMethod("Which");
  ASSERT_NE(which, nullptr);
  which->Invoke();
  which->Invoke();
  EXPECT_THAT(TakeRecords(), ElementsAre("alpha", "alpha"));
}

TEST_F(RuntimeTest, FailuresOfInvokedMethodsReachTheCaller) {
  const Type* worker = Load("tn_test_assembly_alpha").GetType("Alpha.Worker");
  ASSERT_NE(worker, nullptr);
  // The exception is thrown in code of the loaded image and caught here by its standard type, so
  // type identity and message must both survive the crossing. FAIL covers the case where Invoke
  // returns normally.
  try {
    worker->GetMethod("Fail")->Invoke();
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "alpha failed on purpose");
  }
}

TEST_F(RuntimeTest, PreJitRunsTheTypesHookAndReportsWhetherItDidWork) {
  const Assembly& alpha = Load("tn_test_assembly_alpha");
  const Type& worker = *alpha.GetType("Alpha.Worker");
  // The hook's table lives in the assembly; Alpha's previous load in this process is a
  // separate image, so the table starts empty here.
  worker.GetMethod("CountTable")->Invoke();
  // True means the hook added something to warm up, false means there was nothing left to do. The
  // records around the two calls show it: the table holds 0 entries before and 1000 after, and the
  // second call leaves it at 1000.
  EXPECT_TRUE(Interpreter::PreJit(worker));
  EXPECT_FALSE(Interpreter::PreJit(worker)) << "already warm";
  worker.GetMethod("CountTable")->Invoke();
  EXPECT_THAT(TakeRecords(), ElementsAre("0", "1000"));
  EXPECT_FALSE(Interpreter::PreJit(*alpha.GetType("Shared.Type"))) << "no hook";
}

TEST_F(RuntimeTest, AssemblySharesTheModulesProcessWideStateInsteadOfCopyingIt) {
  // The engine's task state is an inline variable of a module header the assembly
  // includes: the loader must bind the assembly to the program's one copy.
  Load("tn_test_assembly_alpha")
      .GetType("Alpha.Worker")
      ->GetMethod("RecordTaskStateAddress")
      ->Invoke();
  // The assembly records the address it sees as decimal text. A private copy of the variable
  // inside the assembly would have another address and so another number.
  EXPECT_THAT(TakeRecords(), ElementsAre(std::to_string(reinterpret_cast<std::uintptr_t>(
                                 &engine::detail::g_CurrentWaitQueues))));
}

TEST_F(RuntimeTest, EachImageKeepsTheAssemblysOwnStateToItself) {
  const Method& first =
      *Load("tn_test_assembly_alpha").GetType("Alpha.Worker")->GetMethod("CountCalls");
  // The same file is loaded a second time, and this must give a second image with its own counter.
  // The calls record 1 and 2 from the first image, then 1 from the second; a shared image would
  // have recorded 3.
  const Method& second =
      *Load("tn_test_assembly_alpha").GetType("Alpha.Worker")->GetMethod("CountCalls");
  first.Invoke();
  first.Invoke();
  second.Invoke();
  EXPECT_THAT(TakeRecords(), ElementsAre("1", "2", "1"));
}

TEST_F(RuntimeTest, RegistersTheAssemblysComponentTypes) {
  // Other tests load Alpha too, so this also shows that the reset removed the component type they
  // registered.
  EXPECT_FALSE(engine::ComponentTypes::Has("AlphaComponent"));
  Load("tn_test_assembly_alpha");
  ASSERT_TRUE(engine::ComponentTypes::Has("AlphaComponent"));
  EXPECT_NE(engine::ComponentTypes::Create("AlphaComponent"), nullptr);
}

TEST_F(RuntimeTest, TypeInBothAssembliesResolvesInCatalogOrderNotLoadOrder) {
  // Loads in the reverse of the catalog's order, so taking the first match in load order would
  // find Beta's type and record "beta".
  Load("tn_test_assembly_beta");
  Load("tn_test_assembly_alpha");
  // The launch walks the hot-update assemblies in its catalog order, first match wins.
  const std::vector<std::string> catalog = {"Alpha", "Beta"};
  const auto all = Runtime::GetAssemblies();
  const Type* found = nullptr;
  for (const std::string& name : catalog) {
    const auto it =
        std::ranges::find_if(all, [&](const Assembly* a) { return a->simpleName() == name; });
    // Assigns and tests in one condition: the walk stops at the first catalog name that is loaded
    // and has the type. A name that is not loaded, or lacks the type, just moves on to the next.
    if (it != all.end() && (found = (*it)->GetType("Shared.Type")) != nullptr) break;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->assembly().simpleName(), "Alpha");
  found->GetMethod("Which")->Invoke();
  EXPECT_THAT(TakeRecords(), ElementsAre("alpha"));
}

TEST_F(RuntimeTest, ImageComesFromAMemoryFileNotFromTheBuiltFile) {
  const Assembly& alpha = Load("tn_test_assembly_alpha");
  const Method* which = alpha.GetType("Shared.Type")->GetMethod("Which");
  ASSERT_NE(which, nullptr);
  // Find the image that holds the assembly's table, through its path in the link map.
  std::string imagePath;
  for (const auto& type : alpha.types()) {
    Dl_info info{};
    // dladdr returns 0 for an address outside every loaded object, so the loop goes on until it
    // meets a type name whose characters lie in an image.
    if (::dladdr(type->fullName().data(), &info) != 0 && info.dli_fname) {
      imagePath = info.dli_fname;
      break;
    }
  }
  // The path must hold this process's number. With /proc/self, the child started below would look
  // into its own descriptors instead.
  ASSERT_THAT(imagePath, HasSubstr("/proc/" + std::to_string(::getpid()) + "/fd/"));
  // The entry under fd is a symbolic link; for a memory file the kernel gives it a target
  // containing "memfd:" instead of a path on disk.
  const auto target = std::filesystem::read_symlink(imagePath).string();
  EXPECT_THAT(target, HasSubstr("memfd:")) << target;
  // Symbolizers of stack traces run as child processes: the recorded path must open the
  // image there too.
  std::string childRead;
  // Prints the image's first four bytes as characters. od pads each to four columns, so the bytes
  // 7f 45 4c 46 come out as 177, E, L, F with three spaces before each letter.
  if (FILE* child = ::popen(("od -An -c -N4 '" + imagePath + "'").c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr) childRead += buffer;
    ::pclose(child);
  }
  EXPECT_THAT(childRead, HasSubstr("E   L   F")) << childRead;
}

// Both registries must be emptied together: a component type left behind would outlast the
// assembly that registered it.
TEST_F(RuntimeTest, ResetForgetsLoadedAssembliesAndTheirComponents) {
  Load("tn_test_assembly_alpha");
  engine::StaticResets::RunAll();
  EXPECT_EQ(Names(Runtime::GetAssemblies()), OwnNames());
  EXPECT_FALSE(engine::ComponentTypes::Has("AlphaComponent"));
}

TEST_F(RuntimeTest, OwnAssembliesOfferTheirTypesWithoutMethods) {
  const auto all = Runtime::GetAssemblies();
  // The runtime is searched by simple name because the position of an own assembly in the list is
  // not what this test is about.
  const auto engineAssembly = std::ranges::find_if(
      all, [](const Assembly* a) { return a->simpleName() == "Tovana.Engine"; });
  ASSERT_NE(engineAssembly, all.end());
  EXPECT_EQ((*engineAssembly)->origin(), Assembly::Origin::AheadOfTime);
  const Type* component = (*engineAssembly)->GetType("tn.engine.Component");
  ASSERT_NE(component, nullptr);
  EXPECT_TRUE(component->methods().empty());
  EXPECT_EQ((*engineAssembly)->GetType("tn.engine.Debug.Log"), nullptr) << "a function, not a type";
}

// The initialiser assembly asks for the list while it is still being loaded. It must get an answer
// that holds the own assemblies and Beta but not itself: 7 + 1, recorded as "listed 8". A runtime
// holding a non-recursive lock on its list at that moment would hang here.
TEST_F(RuntimeTest, InitialisersOfALoadingAssemblyMayListAssemblies) {
  Load("tn_test_assembly_beta");
  Load("tn_test_assembly_initialiser");
  EXPECT_THAT(TakeRecords(), ElementsAre("listed " + std::to_string(OwnNames().size() + 1)));
  EXPECT_EQ(Runtime::GetAssemblies().back()->simpleName(), "Initialiser");
}

// Four threads load the same bytes five times each while another thread keeps listing. An assembly
// must appear in the list only once its name and types are in place, and repeated loads must not
// be merged or lost: 7 own assemblies plus 20 loads make 27.
TEST_F(RuntimeTest, ConcurrentLoadsAndListingsSeeWholeAssembliesOnly) {
  const auto bytes = ReadFileBytes(TestAssembly("tn_test_assembly_beta"));
  constexpr int Threads = 4;
  constexpr int LoadsEach = 5;
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::thread lister([&] {
    while (!done) {
      for (const Assembly* a : Runtime::GetAssemblies()) {
        // Counts an entry as partial if it has no name or is a hot-update assembly whose type
        // cannot be found yet. Own assemblies are left out of the second check because they have
        // no Beta.Only.
        if (a->simpleName().empty() ||
            (a->origin() == Assembly::Origin::HotUpdate && a->GetType("Beta.Only") == nullptr)) {
          ++partial;
        }
      }
    }
  });
  std::vector<std::thread> loaders;
  for (int t = 0; t < Threads; ++t) {
    loaders.emplace_back([&] {
      for (int i = 0; i < LoadsEach; ++i) Runtime::LoadAssembly(bytes);
    });
  }
  for (auto& loader : loaders) loader.join();
  // Set only after all loaders have been joined, so the lister keeps running for as long as loads
  // are going on.
  done = true;
  lister.join();
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(Runtime::GetAssemblies().size(), OwnNames().size() + Threads * LoadsEach);
}

// Bytes that must be refused before or by the loader, each with its message.
struct BadBytesCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in the table.
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. The bytes are thus
  // built when the case runs, not while the table is initialised.
  std::vector<std::uint8_t> (*make)();
  // Matched as a substring, so it needs to hold only the part of the message that tells this
  // failure from the others.
  const char* message;
};

// A fresh copy of a valid assembly. The cases built on it change one thing, so the refusal can be
// put down to that change.
std::vector<std::uint8_t> Alpha() { return ReadFileBytes(TestAssembly("tn_test_assembly_alpha")); }

template <typename Field>
void Poke(std::vector<std::uint8_t>& bytes, size_t offset, Field value) {
  // Copies bytes because the offset need not be aligned for Field. Nothing checks the bounds, and
  // callers name Field explicitly: the ELF constants are ints, and writing four bytes over a
  // two-byte header field would damage its neighbour.
  std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

const BadBytesCase BadBytesCases[] = {
    {"Empty", [] { return std::vector<std::uint8_t>{}; }, "Assembly bytes are empty"},
    {"Text",
     [] {
       return std::vector<std::uint8_t>{'M', 'Z', 'h', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
     },
     "not a shared object (no ELF signature)"},
    {"OnlySignature",
     [] {
       // The four signature bytes are right, yet with no identification after them the input still
       // counts as having no ELF signature.
       return std::vector<std::uint8_t>{0x7f, 'E', 'L', 'F'};
     },
     "no ELF signature"},
    {"ThirtyTwoBit",
     [] {
       auto b = Alpha();
       b[EI_CLASS] = ELFCLASS32;
       return b;
     },
     "32-bit shared object; this machine needs 64-bit"},
    {"OtherByteOrder",
     [] {
       auto b = Alpha();
       b[EI_DATA] = ELFDATA2MSB;
       return b;
     },
     "wrong byte order"},
    {"OtherMachine",
     [] {
       auto b = Alpha();
       // EM_RISCV is 243, the number the expected message shows.
       Poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_machine), EM_RISCV);
       return b;
     },
     "for another machine (ELF machine 243"},
    {"Relocatable",
     [] {
       auto b = Alpha();
       // ET_REL is 1, the type of an object file not yet linked.
       Poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_type), ET_REL);
       return b;
     },
     "not a shared object (ELF type 1)"},
    {"HeaderOnly",
     [] {
       auto b = Alpha();
       // The header stays intact but the program headers it points to are gone, so their offset
       // leads past the end of the bytes.
       b.resize(sizeof(Elf64_Ehdr));
       return b;
     },
     "truncated or damaged (program headers)"},
    {"CutMidImage",
     [] {
       // Cut one byte short of the end of the last loadable segment.
       auto b = Alpha();
       Elf64_Ehdr header;
       std::memcpy(&header, b.data(), sizeof(header));
       size_t end = 0;
       // Finds the largest file end among the loadable segments, offset plus file size. A last
       // segment at 0x2000 with 0x500 bytes gives 0x2500, and the image is cut to 0x24ff bytes.
       // Cutting a byte off the file itself could hit only section headers, which loading does not
       // need.
       for (size_t i = 0; i < header.e_phnum; ++i) {
         Elf64_Phdr segment;
         std::memcpy(&segment, b.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
         if (segment.p_type == PT_LOAD)
           end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
       }
       b.resize(end - 1);
       return b;
     },
     "is truncated: segment"},
    {"NoEntry", [] { return ReadFileBytes(TestAssembly("tn_test_assembly_plain")); },
     "not a hot-update assembly: it has no tn_assembly_definition entry"},
    {"UnresolvedReference",
     [] { return ReadFileBytes(TestAssembly("tn_test_assembly_unresolved")); },
     "tn_test_symbol_nobody_defines"},
    {"OtherTableVersion", [] { return ReadFileBytes(TestAssembly("tn_test_assembly_future_abi")); },
     "built against assembly table version 2; this module reads version 1"},
    {"DuplicateType", [] { return ReadFileBytes(TestAssembly("tn_test_assembly_duplicate_type")); },
     "Assembly Duplicates declares type Twice twice"},
};

// Builds on RuntimeTest, so each case of the table starts from and ends with a reset runtime.
class BadBytesTest : public RuntimeTest, public ::testing::WithParamInterface<BadBytesCase> {};

TEST_P(BadBytesTest, FailsWithAClearMessageAndLoadsNothing) {
  // Taken before the attempt; comparing names afterwards shows that a refused assembly was not
  // added, not even for a moment's failure after it was opened.
  const auto before = Names(Runtime::GetAssemblies());
  const auto bytes = GetParam().make();
  try {
    Runtime::LoadAssembly(bytes);
    // Reached only if the load succeeded. An exception of another type is not caught below and
    // fails the test as well.
    FAIL() << "loaded";
  } catch (const AssemblyLoadError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
  EXPECT_EQ(Names(Runtime::GetAssemblies()), before);
}

// Uses the case's own name as the test's suffix, so a failure reads "/CutMidImage" rather than a
// bare index.
INSTANTIATE_TEST_SUITE_P(Bytes, BadBytesTest, ::testing::ValuesIn(BadBytesCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RuntimeTest, ARefusedImageLeavesNoDescriptorOpen) {
  // Opening the directory takes a descriptor too, but it is counted in both calls and cancels out.
  const auto countFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  // Both files are read before the first count, leaving only the loads between the two counts. The
  // images fail for different reasons, a missing entry and a reference nobody defines, so two ways
  // out of the loader are covered.
  const auto plain = ReadFileBytes(TestAssembly("tn_test_assembly_plain"));
  const auto unresolved = ReadFileBytes(TestAssembly("tn_test_assembly_unresolved"));
  const auto before = countFds();
  EXPECT_THROW(Runtime::LoadAssembly(plain), AssemblyLoadError);
  EXPECT_THROW(Runtime::LoadAssembly(unresolved), AssemblyLoadError);
  EXPECT_EQ(countFds(), before);
}

}  // namespace
}  // namespace tn::code
