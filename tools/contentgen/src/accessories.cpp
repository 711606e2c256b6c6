#include "content.h"
namespace cg {
void makeAccessories(Out&, const HeadFrame&, Json&) {}
}
