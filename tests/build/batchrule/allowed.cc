// What a batched source may say: a using-directive inside a function body,
// and what only looks like one.
#include <chrono>
#include <string>

// using namespace std; in a comment
/* using namespace std; in a block comment */

namespace outer {

using std::string;
using Text = std::string;
namespace chrono = std::chrono;

int seconds() {
  using namespace std::chrono_literals;
  return static_cast<int>(std::chrono::seconds(2s).count());
}

struct Clock {
  long now() const {
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
};

auto later = [] {
  using namespace std::string_literals;
  return "later"s;
};

const char* said = "using namespace std;";

}  // namespace outer

extern "C" int outer_seconds() {
  using namespace outer;
  return seconds();
}
