// The main of a fuzz target in a build without libFuzzer: every file named, or found below a
// named folder, is given to the target once. A finding aborts, as under the fuzzer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& named) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::is_directory(named)) return {named};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(named))
    if (entry.is_regular_file()) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& path : inputs_of(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
      }
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
      // A copy of exactly the input's size, so that a read past its end is a read past memory.
      auto* copy = new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)];
      std::copy(bytes.begin(), bytes.end(), copy);
      LLVMFuzzerTestOneInput(copy, bytes.size());
      delete[] copy;
      ++count;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "no input given\n");
    return 1;
  }
  std::printf("%zu inputs replayed\n", count);
  return 0;
}
