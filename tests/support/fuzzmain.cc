// A main for the fuzz targets where the compiler has no libFuzzer (gcc): it
// takes libFuzzer's command line for what it can do without coverage.
//   target [-runs=N] [-seed=S] [-max_len=L] [FILE|DIR ...]
// With files or folders each file is one input, run once (a corpus or a
// crash to replay). Without, N inputs are made from the seed: random bytes,
// and every other one a mutation of an earlier input (bytes changed, cut,
// repeated), so inputs that got far are tried again with small changes. The
// same seed makes the same inputs: a failure is replayed with its seed and
// the run count it printed. Other libFuzzer flags are accepted and ignored.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

bool flagValue(const char* arg, const char* name, long* value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  char* end = nullptr;
  const long v = std::strtol(arg + n + 1, &end, 10);
  if (end == arg + n + 1 || *end != '\0' || v < 0) {
    std::fprintf(stderr, "fuzz: %s needs a number that is not negative\n", name);
    std::exit(2);
  }
  *value = v;
  return true;
}

bool readFile(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void listInputs(const std::string& path, std::vector<std::string>* files) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fuzz: %s: no such file or folder\n", path.c_str());
    std::exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') listInputs(path + "/" + e->d_name, files);
  }
  closedir(dir);
}

Bytes mutate(Bytes input, size_t maxLen, std::mt19937_64& rng) {
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    switch (rng() % 4) {
      case 0:  // change a byte
        if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng());
        break;
      case 1:  // cut the end
        if (!input.empty()) input.resize(rng() % input.size());
        break;
      case 2:  // repeat a piece
        if (!input.empty()) {
          const size_t from = rng() % input.size();
          const size_t len = 1 + rng() % (input.size() - from);
          const Bytes piece(input.begin() + from, input.begin() + from + len);
          input.insert(input.begin() + rng() % (input.size() + 1), piece.begin(), piece.end());
        }
        break;
      default:  // add a byte
        input.insert(input.begin() + rng() % (input.size() + 1), static_cast<uint8_t>(rng()));
    }
  }
  if (input.size() > maxLen) input.resize(maxLen);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000, seed = 1, maxLen = 4096;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (flagValue(a, "-runs", &runs) || flagValue(a, "-seed", &seed) || flagValue(a, "-max_len", &maxLen)) continue;
    if (a[0] == '-') {
      if (std::strchr(a, '=') == nullptr) {
        std::fprintf(stderr, "fuzz: unknown option %s\n", a);
        return 2;
      }
      continue;  // another libFuzzer flag
    }
    listInputs(a, &files);
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  if (!files.empty()) {
    for (const std::string& f : files) {
      Bytes input;
      if (!readFile(f, &input)) {
        std::fprintf(stderr, "fuzz: cannot read %s\n", f.c_str());
        return 2;
      }
      std::fprintf(stderr, "fuzz: running %s (%zu bytes)\n", f.c_str(), input.size());
      LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::fprintf(stderr, "fuzz: %zu inputs run\n", files.size());
    return 0;
  }

  std::fprintf(stderr, "fuzz: %ld inputs of up to %ld bytes from seed %ld\n", runs, maxLen, seed);
  std::mt19937_64 rng(static_cast<uint64_t>(seed));
  std::vector<Bytes> kept;
  for (long run = 0; run < runs; ++run) {
    Bytes input;
    if (run % 2 == 1 && !kept.empty()) {
      input = mutate(kept[rng() % kept.size()], static_cast<size_t>(maxLen), rng);
    } else {
      input.resize(maxLen > 0 ? rng() % (maxLen + 1) : 0);
      for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    if (kept.size() < 256) kept.push_back(input);
    else kept[rng() % kept.size()] = input;
  }
  std::fprintf(stderr, "fuzz: %ld inputs run\n", runs);
  return 0;
}
