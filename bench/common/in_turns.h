// Two pieces of work timed in turns. On a machine shared with other jobs, benchmarks run one
// after the other swing by tens of percent, and a disturbance can fall on one side and not the
// other. Here the two sides alternate in batches of batch_calls calls, the one that leads changing
// every iteration, and the fastest batch of each side is kept: the one least disturbed.
#ifndef VOICE_BENCH_COMMON_IN_TURNS_H
#define VOICE_BENCH_COMMON_IN_TURNS_H

#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>

// Seconds per call of the fastest batch of each side.
struct fastest_calls {
  double first = 1e300;
  double second = 1e300;
};

template <typename FirstCall, typename SecondCall>
fastest_calls time_in_turns(benchmark::State &state, int batch_calls, FirstCall first_call,
                            SecondCall second_call) {
  using clock = std::chrono::steady_clock;
  fastest_calls fastest;
  bool first_leads = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; turn++) {
      const bool first_turn = (turn == 0) == first_leads;
      const clock::time_point start = clock::now();
      for (int n = 0; n < batch_calls; n++) {
        if (first_turn) {
          first_call();
        } else {
          second_call();
        }
      }
      const double seconds = std::chrono::duration<double>(clock::now() - start).count();
      double &side = first_turn ? fastest.first : fastest.second;
      side = std::min(side, seconds / batch_calls);
    }
    first_leads = !first_leads;
  }
  return fastest;
}

#endif
