#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "[runtime] Vantrel: Kelvane\n");
  return 0;
}
