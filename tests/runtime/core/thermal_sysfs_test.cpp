/*
 * Tests how thermal state is read from a Linux sysfs tree, using a fake tree that each test fills
 * with zones, trip points and throttle counters. Opening the source finds the zones and counters,
 * and reading then turns their current values into one state. The source is kept between reads
 * because throttling is judged by growth since the previous one. The last tests run the background
 * sampler over the same tree.
 */
#include "runtime/core/thermal_sysfs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace thermal {
namespace {

namespace fs = std::filesystem;

// A made-up /sys tree in a temporary folder.
class FakeSys : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the real name into it.
    char pattern[] = "/tmp/vantrel-thermal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces the file's whole content and creates the folders above it. The stream closes within
  // the statement, so a read that follows sees the new text.
  void Write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
  }
  std::string Zone(int n) { return "class/thermal/thermal_zone" + std::to_string(n) + "/"; }
  // Temperatures are in thousandths of a degree Celsius, as in sysfs: 40000 is 40 degrees. Trips
  // are numbered from 0 in the order given.
  void AddZone(int n, long temp, std::initializer_list<std::pair<const char*, long>> trips) {
    Write(Zone(n) + "type", "x86_pkg_temp");
    Write(Zone(n) + "temp", std::to_string(temp));
    int i = 0;
    for (const auto& [type, t] : trips) {
      Write(Zone(n) + "trip_point_" + std::to_string(i) + "_type", type);
      Write(Zone(n) + "trip_point_" + std::to_string(i) + "_temp", std::to_string(t));
      ++i;
    }
  }
  void SetTemp(int n, long temp) { Write(Zone(n) + "temp", std::to_string(temp)); }
  void SetThrottle(int cpu, long count) {
    Write("devices/system/cpu/cpu" + std::to_string(cpu) + "/thermal_throttle/core_throttle_count",
          std::to_string(count));
  }
  // Needs an earlier Open, which fills source_. Reading also updates the source, so two reads in a
  // row can give different states with unchanged files.
  State Read() { return ReadSystemState(source_); }
  bool Open() { return OpenSystemSource(source_, root_.string()); }

  fs::path root_;
  SystemSource source_;
};

TEST_F(FakeSys, NothingToRead) {
  EXPECT_FALSE(Open());
  // A cooling device isn't a zone, and a processor folder without a throttle counter gives nothing
  // to read.
  Write("class/thermal/cooling_device0/type", "Processor");
  Write("devices/system/cpu/cpu0/online", "1");
  EXPECT_FALSE(Open());
  EXPECT_EQ(Read(), State::unknown);
}

TEST_F(FakeSys, TemperatureAgainstEveryKindOfTrip) {
  AddZone(0, 40000,
          {{"active", 70000}, {"active", 60000}, {"passive", 85000}, {"hot", 95000},
           {"critical", 105000}});
  ASSERT_TRUE(Open());
  ASSERT_EQ(source_.zones.size(), 1u);
  EXPECT_EQ(source_.zones[0].active, 60000);  // the lowest of its kind
  struct Case {
    long temp;
    State state;
  };
  // A trip counts from its exact temperature: 59999 is nominal and 60000 fair. Active means fair,
  // passive serious and hot critical, and the state stays critical above the critical trip.
  for (const Case c : {Case{40000, State::nominal}, Case{59999, State::nominal},
                       Case{60000, State::fair}, Case{85000, State::serious},
                       Case{94999, State::serious}, Case{95000, State::critical},
                       Case{110000, State::critical}}) {
    SetTemp(0, c.temp);
    EXPECT_EQ(Read(), c.state) << c.temp;
  }
}

TEST_F(FakeSys, OnlyACriticalTripGivesMargins) {
  AddZone(0, 40000, {{"critical", 100000}});
  ASSERT_TRUE(Open());
  struct Case {
    long temp;
    State state;
  };
  // With no other trips, the limits are set below the critical one: 25 degrees for fair, 15 for
  // serious and 5 for critical, so 100000 gives 75000, 85000 and 95000.
  for (const Case c : {Case{74999, State::nominal}, Case{75000, State::fair},
                       Case{85000, State::serious}, Case{95000, State::critical}}) {
    SetTemp(0, c.temp);
    EXPECT_EQ(Read(), c.state) << c.temp;
  }
}

TEST_F(FakeSys, ImplausibleValuesAreIgnored) {
  // Trip temperatures that mean "none", and a zone whose sensor has no reading.
  AddZone(0, 50000, {{"passive", 0}, {"critical", -273200}, {"hot", 2147483647}});
  AddZone(1, 0, {{"critical", 60000}});
  ASSERT_TRUE(Open());
  EXPECT_EQ(Read(), State::nominal);
  // Now neither zone has a usable reading, and the answer is unknown, not nominal.
  SetTemp(0, -5000);
  EXPECT_EQ(Read(), State::unknown);
  // The critical limit is 60000 - 5000 = 55000, so 59000 is past it. The zone was kept at opening
  // although it read 0 then.
  SetTemp(1, 59000);
  EXPECT_EQ(Read(), State::critical);
  // A file that disappears after opening is treated like a sensor without a reading.
  fs::remove(root_ / Zone(1) / "temp");
  EXPECT_EQ(Read(), State::unknown);
}

TEST_F(FakeSys, TheHottestZoneDecides) {
  AddZone(0, 30000, {{"critical", 100000}});
  AddZone(1, 88000, {{"passive", 80000}});
  // A zone without trips is still kept, but it can't raise the state.
  AddZone(2, 45000, {});
  ASSERT_TRUE(Open());
  EXPECT_EQ(source_.zones.size(), 3u);
  EXPECT_EQ(Read(), State::serious);
  SetTemp(1, 20000);
  EXPECT_EQ(Read(), State::nominal);
}

TEST_F(FakeSys, GrowingThrottleCountersAreSerious) {
  // A count that is already 3 when the source is opened says nothing about throttling now.
  SetThrottle(0, 3);
  SetThrottle(1, 0);
  ASSERT_TRUE(Open());
  EXPECT_EQ(source_.throttle_counters.size(), 2u);
  EXPECT_EQ(Read(), State::nominal);  // the first reading is the baseline
  EXPECT_EQ(Read(), State::nominal);
  SetThrottle(1, 2);
  EXPECT_EQ(Read(), State::serious);
  EXPECT_EQ(Read(), State::nominal);  // no throttling since the last read
  // A hotter zone still wins over throttling.
  AddZone(0, 99000, {{"critical", 100000}});
  // Zones are found only when the source is opened, so the one just added needs a second Open.
  ASSERT_TRUE(Open());
  EXPECT_EQ(Read(), State::critical);
}

TEST_F(FakeSys, SamplerFollowsTheSensors) {
  AddZone(0, 40000, {{"critical", 100000}});
  Sampler sampler;
  ASSERT_TRUE(StartSampler(sampler, root_.string(), 5'000'000, "test-thermal"));
  EXPECT_EQ(sampler.latest.load(), State::nominal);  // read before the start returns
  SetTemp(0, 97000);
  // A slow machine gets plenty of time, while a sampler that never updates ends the wait after 20
  // seconds and fails the check below.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sampler.latest.load() != State::critical && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sampler.latest.load(), State::critical);
  // Stopped before the sampler goes out of scope and before TearDown removes the files it reads.
  StopSampler(sampler);
}

TEST_F(FakeSys, NoSamplerWithoutSensors) {
  Sampler sampler;
  EXPECT_FALSE(StartSampler(sampler, root_.string(), 5'000'000, "test-thermal"));
  EXPECT_EQ(sampler.latest.load(), State::unknown);
}

}  // namespace
}  // namespace thermal
