#include <cstdio>
int main() {
  std::puts("tamsel-callsim: nothing to simulate yet");
  return 0;
}
