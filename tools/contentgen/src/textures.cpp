#include "content.h"
namespace cg {
void makeTextures(Out&) {}
}
