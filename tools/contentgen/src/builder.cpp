#include "content.h"
namespace cg {
void makeBuilder(Out&) {}
}
