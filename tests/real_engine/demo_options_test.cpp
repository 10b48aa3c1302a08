// voice_demo reads every number of its options in full, from the command line and from the
// environment alike: a value that is not a whole decimal number in range is refused with the
// option's message and status 2, before anything starts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worker_process.h"

namespace {

struct option_case {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // the demo's whole environment
  std::string message;                   // all it writes to stderr
};

TEST(DemoOptions, NumbersAreReadInFull) {
  const std::string range =
      "voice_demo: --threads must be 1 to 4 and --chunk-bytes even, 2 to 32000\n";
  const std::string damage = "voice_demo: --damage-every must be 0 or more\n";
  const option_case cases[] = {
      {{"--chunk-bytes", "3200x"}, {}, range},
      {{"--chunk-bytes", "3200 "}, {}, range},
      {{"--chunk-bytes", "3200.0"}, {}, range},
      {{"--chunk-bytes", ""}, {}, range},
      {{"--chunk-bytes", "18446744073709555200"}, {}, range},
      {{"--threads", "2x"}, {}, range},
      {{"--threads", "1e0"}, {}, range},
      {{"--damage-every", "5x"}, {}, damage},
      {{"--damage-every", "x"}, {}, damage},
      {{}, {"VOICE_DEMO_CHUNK_BYTES=3200x"}, range},
      // Numbers that do read in full pass, and the next setting is the one refused.
      {{"--chunk-bytes", "3200", "--threads", "+2", "--damage-every", " 7", "--families", "none"},
       {},
       "voice_demo: unknown remote family \"none\" (nanosic, r22, cmcc)\n"},
  };
  for (const option_case &c : cases) {
    std::string shown;
    for (const std::string &argument : c.arguments) shown += " [" + argument + "]";
    for (const std::string &variable : c.environment) shown += " with " + variable;
    worker_launch launch;
    launch.program = VOICE_DEMO_PATH;
    launch.arguments = c.arguments;
    launch.environment = c.environment;
    const worker_outcome outcome = run_worker(launch, "", worker_feed(), 30000);
    EXPECT_TRUE(outcome.exited && outcome.status == 2) << shown << ": status " << outcome.status;
    EXPECT_EQ(outcome.err, c.message) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
  }
}

}  // namespace
