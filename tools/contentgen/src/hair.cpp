#include "content.h"
namespace cg {
void makeHair(Out&, const HeadFrame&, Json&) {}
}
