// A main for the fuzz targets where the compiler has no libFuzzer (gcc): it
// takes libFuzzer's command line for what it can do without coverage.
//   target [-runs=N] [-seed=S] [-max_len=L] [FILE|DIR ...]
// With files or folders each file is one input, run once (a corpus or a
// crash to replay). Without, N inputs are made from the seed: random bytes,
// and every other one a mutation of an earlier input (bytes changed, cut,
// repeated), so inputs that got far are tried again with small changes. The
// same seed makes the same inputs. An input that ends the program (a
// sanitizer report, a trap, an abort, a crash) is written to "crash-input"
// in the working folder for replay. Other libFuzzer flags are accepted and
// ignored.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Present when a sanitizer's runtime is linked.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

// The input being run, for the crash handlers.
const Bytes* g_current = nullptr;

// Only async-signal-safe calls: it runs in signal handlers too.
void saveCurrentInput() {
  if (g_current == nullptr) return;
  const int fd = open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    if (!g_current->empty() && write(fd, g_current->data(), g_current->size()) < 0) {
      // nothing more can be done while the program ends
    }
    close(fd);
  }
  static const char kSaved[] = "fuzz: the failing input is in crash-input\n";
  if (write(2, kSaved, sizeof(kSaved) - 1) < 0) {
    // as above
  }
}

void onFatalSignal(int sig) {
  saveCurrentInput();
  signal(sig, SIG_DFL);
  raise(sig);
}

void run(const Bytes& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
}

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
      case 2:  // repeat a run of bytes
        if (!input.empty()) {
          const size_t from = rng() % input.size();
          const size_t len = 1 + rng() % (input.size() - from);
          const Bytes span(input.begin() + from, input.begin() + from + len);
          input.insert(input.begin() + rng() % (input.size() + 1), span.begin(), span.end());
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
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(saveCurrentInput);
  for (int sig : {SIGILL, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) signal(sig, onFatalSignal);
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  if (!files.empty()) {
    for (const std::string& f : files) {
      Bytes input;
      if (!readFile(f, &input)) {
        std::fprintf(stderr, "fuzz: cannot read %s\n", f.c_str());
        return 2;
      }
      std::fprintf(stderr, "fuzz: running %s (%zu bytes)\n", f.c_str(), input.size());
      run(input);
    }
    std::fprintf(stderr, "fuzz: %zu inputs run\n", files.size());
    return 0;
  }

  std::fprintf(stderr, "fuzz: %ld inputs of up to %ld bytes from seed %ld\n", runs, maxLen, seed);
  std::mt19937_64 rng(static_cast<uint64_t>(seed));
  std::vector<Bytes> kept;
  for (long n = 0; n < runs; ++n) {
    Bytes input;
    if (n % 2 == 1 && !kept.empty()) {
      input = mutate(kept[rng() % kept.size()], static_cast<size_t>(maxLen), rng);
    } else {
      input.resize(maxLen > 0 ? rng() % (maxLen + 1) : 0);
      for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    }
    run(input);
    if (kept.size() < 256) kept.push_back(input);
    else kept[rng() % kept.size()] = input;
  }
  std::fprintf(stderr, "fuzz: %ld inputs run\n", runs);
  return 0;
}
