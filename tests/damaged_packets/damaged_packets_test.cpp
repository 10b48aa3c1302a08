// The damaged-packet tool on this build's three decoder libraries. Whatever the damage, the tool
// ends normally, each result is one the libraries document (the PCM size, INVALID_DATA, or for
// R22 and CMCC another negative code of FFmpeg's, never the argument error), and the decoder still
// decodes a good packet after it. Beyond that only what the project's own code decides is held:
// how the Nanosic decoder refuses or conceals, and that one seed always gives the same table. How
// many random R22 or CMCC packets FFmpeg decodes may move with an FFmpeg release and is not
// checked; that an mSBC frame without its sync byte gives no audio is the format's own rule.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote_r22.h"

namespace {

struct tool_run {
  int status = -1;  // the exit status, or -1 when the tool did not exit normally
  std::string output;
};

tool_run run_tool(const std::string &arguments) {
  tool_run run;
  const std::string command = std::string(DAMAGED_PACKETS_PATH) + " " + arguments + " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
  const int wait_status = pclose(pipe);
  if (wait_status != -1 && WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  return run;
}

// A row of the tool's table.
struct table_row {
  std::string family;
  std::string damage;
  long packets = 0;
  long pcm = 0;
  long concealed = -1;  // -1 where the family does not say ("–")
  long invalid_data = 0;
  std::map<int, long> other_results;
  long good_after = 0;
};

std::vector<std::string> cells_of(const std::string &line) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream rest(line.substr(2));  // after "| "
  while (std::getline(rest, cell, '|')) {
    cells.push_back(cell.substr(0, cell.find_last_not_of(' ') + 1));
    rest >> std::ws;
  }
  return cells;
}

// The table's rows; a line that does not read as one is reported and left out.
std::vector<table_row> table_rows(const std::string &output) {
  std::vector<table_row> rows;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| ", 0) != 0 || line.rfind("| family ", 0) == 0) continue;
    const std::vector<std::string> cells = cells_of(line);
    if (cells.size() != 8) {
      ADD_FAILURE() << "not a row of the table: " << line;
      continue;
    }
    table_row row;
    row.family = cells[0];
    row.damage = cells[1];
    row.packets = atol(cells[2].c_str());
    row.pcm = atol(cells[3].c_str());
    if (cells[4] != "–") row.concealed = atol(cells[4].c_str());
    row.invalid_data = atol(cells[5].c_str());
    if (cells[6] != "none") {
      std::istringstream results(cells[6]);
      std::string result;
      while (std::getline(results, result, ',')) {
        int value = 0;
        long count = 0;
        if (sscanf(result.c_str(), " %d: %ld", &value, &count) != 2) {
          ADD_FAILURE() << "unreadable result in: " << line;
        }
        row.other_results[value] = count;
      }
    }
    row.good_after = atol(cells[7].c_str());
    rows.push_back(row);
  }
  return rows;
}

const table_row *find_row(const std::vector<table_row> &rows, const std::string &family,
                          const std::string &damage) {
  for (const table_row &row : rows) {
    if (row.family == family && row.damage == damage) return &row;
  }
  ADD_FAILURE() << "no row " << family << " / " << damage;
  return nullptr;
}

class DamagedPackets : public testing::Test {
 protected:
  static void SetUpTestSuite() { measured = new tool_run(run_tool("--random 300 --seed 1")); }
  static void TearDownTestSuite() {
    delete measured;
    measured = nullptr;
  }
  static tool_run *measured;
};

tool_run *DamagedPackets::measured = nullptr;

TEST_F(DamagedPackets, EveryResultIsADocumentedOneAndTheDecoderGoesOn) {
  ASSERT_EQ(measured->status, 0) << measured->output;
  const std::vector<table_row> rows = table_rows(measured->output);
  const std::string families[] = {"Nanosic", "R22", "CMCC"};
  for (const std::string &family : families) {
    const table_row *good = find_row(rows, family, "none (good packets)");
    ASSERT_NE(good, nullptr);
    EXPECT_GT(good->packets, 0);
    EXPECT_EQ(good->pcm, good->packets) << family;
  }
  for (const table_row &row : rows) {
    SCOPED_TRACE(row.family + " / " + row.damage);
    ASSERT_TRUE(row.family == families[0] || row.family == families[1] ||
                row.family == families[2]);
    EXPECT_GT(row.packets, 0);
    long other = 0;
    for (const auto &[result, count] : row.other_results) {
      other += count;
      // A positive result other than the PCM size, or the argument error, is never right.
      EXPECT_LT(result, 0);
      EXPECT_NE(result, R22_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(row.pcm + row.invalid_data + other, row.packets);
    EXPECT_EQ(row.good_after, row.packets);
    if (row.family == "Nanosic") {
      // The Nanosic decoder is this project's: it gives PCM or INVALID_DATA, and says when it
      // concealed.
      EXPECT_TRUE(row.other_results.empty());
      EXPECT_GE(row.concealed, 0);
      EXPECT_LE(row.concealed, row.pcm);
    } else {
      EXPECT_EQ(row.concealed, -1);
    }
  }
}

TEST_F(DamagedPackets, NanosicRefusesUndecodableFramesAndConcealsInconsistentOnes) {
  ASSERT_EQ(measured->status, 0) << measured->output;
  const std::vector<table_row> rows = table_rows(measured->output);
  const table_row *good = find_row(rows, "Nanosic", "none (good packets)");
  const table_row *zeros = find_row(rows, "Nanosic", "all bytes 0x00");
  const table_row *ones = find_row(rows, "Nanosic", "all bytes 0xff");
  const table_row *random = find_row(rows, "Nanosic", "random bytes");
  const table_row *filler = find_row(rows, "Nanosic", "a byte inverted in the filler only");
  ASSERT_TRUE(good && zeros && ones && random && filler);
  EXPECT_EQ(good->concealed, 0);
  // A frame of zeros runs out of bits in its coefficient codes.
  EXPECT_EQ(zeros->invalid_data, 1);
  // A frame of 0xff bytes is a consistent frame: filler of ones, power indices in range.
  EXPECT_EQ(ones->pcm, 1);
  EXPECT_EQ(ones->concealed, 0);
  // Zeros in the filler fail the frame check: every such frame is concealed, none refused.
  EXPECT_GT(filler->packets, 0);
  EXPECT_EQ(filler->concealed, filler->packets);
  // Random frames that decode nearly always fail the frame check.
  EXPECT_GT(random->concealed, 0);
}

TEST_F(DamagedPackets, AnMsbcFrameWithoutItsSyncByteGivesNoAudio) {
  ASSERT_EQ(measured->status, 0) << measured->output;
  const std::vector<table_row> rows = table_rows(measured->output);
  const table_row *sync = find_row(rows, "R22", "the sync byte (0) inverted");
  ASSERT_NE(sync, nullptr);
  EXPECT_GT(sync->packets, 0);
  EXPECT_EQ(sync->pcm, 0);
}

TEST_F(DamagedPackets, OneSeedAlwaysGivesTheSameTable) {
  ASSERT_EQ(measured->status, 0) << measured->output;
  const tool_run again = run_tool("--seed 1");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output, measured->output);
}

TEST(DamagedPacketsCommandLine, RefusesWhatItCannotMeasure) {
  const struct {
    const char *arguments;
    int status;
  } cases[] = {
      {"--random", 2},    {"--random -1", 2},      {"--random ''", 2},
      {"--random 3x", 2}, {"--seed -1", 2},        {"--nanosic", 2},
      {"--opus x.so", 2}, {"--r22 no-such.so", 3}, {"--cmcc no-such.so", 3},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(run_tool(c.arguments).status, c.status) << c.arguments;
  }
}

}  // namespace
