// Started by the switch tests with DFMNW_ variables set: the input initialiser has already
// run when main prints its marker, then main prints what it read.
#include <cstdio>

#include "user/input_switches.h"
#include "user/wheel_switches.h"

int main() {
  const input::Switches& switches = input::CurrentSwitches();
  std::fprintf(stderr, "[test] main\n");
  std::fprintf(stderr, "[test] input log %s, wheel log %s, input file \"%s\", live \"%s\"\n",
               switches.input_log ? "on" : "off", wheel::IsLogOn() ? "on" : "off",
               switches.input_file.c_str(), switches.virtual_pad_live.c_str());
  return 0;
}
