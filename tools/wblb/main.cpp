// wblb: seal a file into the WBLB container, or open one, with the build's container key.
//
//   wblb seal IN OUT   encrypt IN into the container OUT
//   wblb open IN OUT   decrypt the container IN to OUT (a file that is not a container is copied)
//
// OUT is written through a temporary file and renamed into place, so a failure never leaves a
// torn file. Exit status: 0 done, 1 the operation failed, 2 wrong usage.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "wblb.h"

namespace {

constexpr const char* kUsage =
    "usage: wblb seal IN OUT   seal IN into a WBLB container written to OUT\n"
    "       wblb open IN OUT   open the WBLB container IN and write its content to OUT\n"
    "                          (a file that is not a container is copied unchanged)\n"
    "Both use this build's container key, the one Wobblet uses for its library.\n";

int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "wblb: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wobblet::wblb;
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 4) return usage(argc < 2 ? nullptr : "expected a command, an input file and an output file");
  const std::string_view command = argv[1];
  if (command != "seal" && command != "open") {
    return usage(("unknown command \"" + std::string(command) + "\"").c_str());
  }
  const std::string in = argv[2];
  const std::string out = argv[3];
  if (in.empty() || out.empty()) return usage("file names must not be empty");
  try {
    Bytes data = readFile(in);
    if (command == "seal") {
      if (hasMagic(data)) {
        std::fprintf(stderr, "wblb: %s is already a WBLB container; open it first\n", in.c_str());
        return 1;
      }
      writeFileAtomic(out, seal(data));
    } else {
      if (hasMagic(data) && data.size() >= kMinSize && data[4] != kVersion) {
        std::fprintf(stderr, "wblb: %s is a WBLB container of format version %u; this tool reads version %u\n",
                     in.c_str(), static_cast<unsigned>(data[4]), static_cast<unsigned>(kVersion));
        return 1;
      }
      if (!isContainer(data)) {
        std::fprintf(stderr, "wblb: %s is not a WBLB container; copied unchanged\n", in.c_str());
        writeFileAtomic(out, data);
      } else {
        Bytes plain;
        try {
          plain = open(data);
        } catch (const ContainerError& e) {
          std::fprintf(stderr, "wblb: cannot open %s: %s\n", in.c_str(), e.what());
          return 1;
        }
        writeFileAtomic(out, plain);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wblb: %s\n", e.what());
    return 1;
  }
  return 0;
}
