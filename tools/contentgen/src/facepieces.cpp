#include "content.h"
namespace cg {
void makeFacePieces(Out&) {}
}
