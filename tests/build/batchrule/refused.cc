// Using-directives a batch would share with the neighbours' sources: each
// line marked "refused" must be reported, and no other.
#include <string>

using namespace std;  // refused

namespace outer {

using namespace std::string_literals;  // refused

namespace {
using namespace std;  // refused
}  // namespace

namespace inner::deeper {
using  // refused
    namespace std;
}  // namespace inner::deeper

inline namespace v1 {
using namespace ::std;  // refused
}  // namespace v1

// Braces of what is not a namespace close before the directive.
struct Shape {
  int area() const { return 0; }
};
int twice(int x) { return 2 * x; }
namespace alias = std;
const char* text = "} { using namespace std;";
const char brace = '{';
/* } { using namespace std;
   a comment over lines */
using namespace alias;  // refused

}  // namespace outer

extern "C" {
using namespace outer;  // refused
}
