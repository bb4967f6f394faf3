// Runs the fuzz entry point over files or folders of inputs without libFuzzer, so that the kept
// findings replay in any build (plain, ASan, TSan). Prints each input's time in ms; exits non-zero
// when an input is missing or a folder is empty. Usage: fuzz_replay_<family> PATH...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "fixtures.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Inputs(const fs::path& arg) {
  std::vector<fs::path> inputs;
  if (fs::is_directory(arg)) {
    for (const auto& entry : fs::directory_iterator(arg)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  } else if (fs::is_regular_file(arg)) {
    inputs.push_back(arg);
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const auto inputs = Inputs(argv[i]);
    if (inputs.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[i]);
      status = 1;
    }
    for (const auto& input : inputs) {
      const auto data = fixtures::ReadFileBytes(input);
      const auto start = std::chrono::steady_clock::now();
      LLVMFuzzerTestOneInput(data.data(), data.size());
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      std::printf("%8.1f ms  %s\n", took.count(), input.c_str());
    }
  }
  return status;
}
