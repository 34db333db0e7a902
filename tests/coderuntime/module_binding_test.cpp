// A host that opens the module the way language bindings do (RTLD_LOCAL, so none of its
// symbols are global) and has it load a hot-update assembly: the assembly's references to
// the module must still bind to that one copy of the module. This program links none of
// the module's libraries and includes none of its headers; it reaches the runtime through
// the module's exported symbols.
#include <dlfcn.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// Runtime::LoadAssembly(std::string_view) and Assembly::GetType(std::string_view) const,
// called the way the platform's C++ ABI passes references and `this`.
using LoadAssembly = const void* (*)(std::string_view);
using GetType = const void* (*)(const void* assembly, std::string_view);
constexpr const char* LoadAssemblySymbol =
    "_ZN2tn4code7Runtime12LoadAssemblyESt17basic_string_viewIcSt11char_traitsIcEE";
constexpr const char* GetTypeSymbol =
    "_ZNK2tn4code8Assembly7GetTypeESt17basic_string_viewIcSt11char_traitsIcEE";
constexpr const char* DebugLogSymbol =
    "_ZN2tn6engine5Debug3LogESt17basic_string_viewIcSt11char_traitsIcEE";

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModuleBindingTest, AssemblyBindsToAModuleOpenedLocally) {
  // The program itself offers nothing: HotUpdate's references cannot come from here.
  ASSERT_EQ(::dlsym(RTLD_DEFAULT, DebugLogSymbol), nullptr);
  void* module = ::dlopen(TN_MODULE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto load = reinterpret_cast<LoadAssembly>(::dlsym(module, LoadAssemblySymbol));
  auto getType = reinterpret_cast<GetType>(::dlsym(module, GetTypeSymbol));
  ASSERT_NE(load, nullptr);
  ASSERT_NE(getType, nullptr);

  const std::string bytes = ReadText(TN_HOT_UPDATE_ASSEMBLY);
  ASSERT_FALSE(bytes.empty());
  try {
    const void* assembly = load(bytes);
    EXPECT_NE(getType(assembly, "TNLessonLoaderWindow"), nullptr);
    EXPECT_EQ(getType(assembly, "NoSuchType"), nullptr);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

}  // namespace
