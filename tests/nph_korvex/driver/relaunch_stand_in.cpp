// Stands in for the relaunched copy of nph-korvex in the hand-over tests.
// It writes its argument vector, one "[word]" each, then copies its
// standard input. The first line of that input steers it: "silent N" writes
// nothing at all and ends with N; otherwise the line is the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  char first[64] = {0};
  if (std::fgets(first, sizeof first, stdin) == nullptr) return 99;
  if (std::strncmp(first, "silent", 6) == 0) return std::atoi(first + 6);
  for (int i = 0; i < argc; ++i) std::printf("[%s]", argv[i]);
  std::printf("\n");
  for (int c; (c = std::getchar()) != EOF;) std::putchar(c);
  return std::atoi(first);
}
