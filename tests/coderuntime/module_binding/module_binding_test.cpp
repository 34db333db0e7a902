// A host that opens the module the way language bindings do (RTLD_LOCAL, so none of its
// symbols are global) and has it load a hot-update assembly: the assembly's references to
// the module must still bind to that one copy of the module. This program links none of
// the module's libraries.
#include <dlfcn.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "coderuntime/runtime.h"

namespace {

using LoadFromText = const tn::code::Assembly& (*)(std::string_view);

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModuleBindingTest, AssemblyBindsToAModuleOpenedLocally) {
  // The program itself offers nothing: HotUpdate's references cannot come from here.
  ASSERT_EQ(
      ::dlsym(RTLD_DEFAULT, "_ZN2tn6engine5Debug3LogESt17basic_string_viewIcSt11char_traitsIcEE"),
      nullptr);
  void* module = ::dlopen(TN_MODULE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto load = reinterpret_cast<LoadFromText>(::dlsym(
      module, "_ZN2tn4code7Runtime12LoadAssemblyESt17basic_string_viewIcSt11char_traitsIcEE"));
  ASSERT_NE(load, nullptr);

  const std::string bytes = ReadText(TN_HOT_UPDATE_ASSEMBLY);
  ASSERT_FALSE(bytes.empty());
  try {
    const tn::code::Assembly& assembly = load(bytes);
    EXPECT_EQ(assembly.simpleName(), "HotUpdate");
    ASSERT_EQ(assembly.types().size(), 11u) << "the prefetch type and the ten warm-up types";
    EXPECT_EQ(assembly.types().back()->fullName(), "TNLessonLoaderWindow");
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

}  // namespace
