#pragma once
// Helpers shared by the runtime's tests: reading built assemblies and recording what
// test assemblies report through tn_test_record.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tn::test {

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
// A test assembly built next to the others, e.g. TestAssembly("tn_test_assembly_alpha").
std::filesystem::path TestAssembly(const std::string& target);
// Everything recorded since the last call, in order.
std::vector<std::string> TakeRecords();

}  // namespace tn::test
