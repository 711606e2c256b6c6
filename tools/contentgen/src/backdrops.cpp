#include "content.h"
namespace cg {
void makeBackdrops(Out&, Json&) {}
}
