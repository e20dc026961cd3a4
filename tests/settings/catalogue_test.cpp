/*
 * Checks the table of settings descriptors as data: ids, sections, keys, defaults, environment
 * variables, flags and ranges. The tests walk the whole table by id, collect what they find into
 * sets and counts, and compare those with literal lists. Settings are addressed by position, so
 * adding, removing or moving a row can change both the counts and the numeric ids used here.
 */
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "settings/descriptor.h"
#include "settings/store.h"

namespace {

using settings::Kind;

TEST(SettingsCatalogue, IdsSectionsAndKeys) {
  const auto table = settings::Table();
  ASSERT_EQ(table.count, 126u);
  std::set<std::string> full_names;
  std::vector<std::string> sections;
  for (std::size_t i = 0; i < table.count; ++i) {
    const settings::Descriptor& d = table.first[i];
    EXPECT_EQ(d.id, i);
    // Compares addresses: Get must hand back the table's own entry, not an equal copy.
    EXPECT_EQ(&settings::Get(static_cast<settings::Id>(i)), &d);
    // insert reports false for a name already present, so a section and key pair used twice fails
    // here; the same key in two sections is allowed.
    EXPECT_TRUE(full_names.insert(std::string(d.section) + "." + d.key).second) << d.key;
    // A section is noted only when it differs from the one before, so a section split into two
    // runs would appear twice and break the list comparison below.
    if (sections.empty() || sections.back() != d.section) sections.push_back(d.section);
    EXPECT_GT(std::strlen(d.label), 0u) << d.key;
    EXPECT_GT(std::strlen(d.help), 0u) << d.key;
    EXPECT_EQ(d.kind == Kind::Choice, d.choices != nullptr) << d.key;
    EXPECT_EQ(d.kind == Kind::Choice, d.choice_count > 0) << d.key;
  }
  // Each section's ids are consecutive, in this order.
  EXPECT_EQ(sections, (std::vector<std::string>{"video", "audio", "input", "wheel", "keys",
                                                "controller", "advanced", "game"}));
}

TEST(SettingsCatalogue, DefaultsNormaliseToThemselves) {
  for (std::size_t i = 0; i < settings::kSettingCount; ++i) {
    const settings::Descriptor& d = settings::Get(static_cast<settings::Id>(i));
    const settings::Normalized n = settings::Normalize(d, d.default_value);
    EXPECT_TRUE(n.ok) << d.key;
    EXPECT_EQ(n.value, d.default_value) << d.key;
  }
}

TEST(SettingsCatalogue, EnvironmentVariables) {
  int with_variable = 0;
  std::set<std::string> names;
  for (std::size_t i = 0; i < settings::kSettingCount; ++i) {
    const settings::Descriptor& d = settings::Get(static_cast<settings::Id>(i));
    // Ids 60 to 107 are the 48 key bindings, the only settings without a variable: 126 - 48 leaves
    // the 78 counted below.
    const bool is_key = i >= 60 && i <= 107;
    EXPECT_EQ(is_key, d.kind == Kind::Key) << d.key;
    EXPECT_EQ(is_key, std::strcmp(d.section, "keys") == 0) << d.key;
    if (d.env_var == nullptr) {
      EXPECT_TRUE(is_key) << d.key;
      continue;
    }
    EXPECT_FALSE(is_key) << d.key;
    ++with_variable;
    names.insert(d.env_var);
    EXPECT_EQ(std::strncmp(d.env_var, "DFMNW_", 6), 0) << d.env_var;
    EXPECT_EQ(d.env_part != 0, std::strcmp(d.env_var, "DFMNW_WINDOW") == 0) << d.key;
  }
  EXPECT_EQ(with_variable, 78);
  // One fewer name than settings, because window_width and window_height share DFMNW_WINDOW and
  // are told apart by env_part 1 and 2.
  EXPECT_EQ(names.size(), 77u);
  EXPECT_EQ(settings::Get(20).env_part, 1);
  EXPECT_EQ(settings::Get(21).env_part, 2);
}

TEST(SettingsCatalogue, FlagsAndRanges) {
  std::set<std::string> restart, not_offered, numeric_choices;
  int hidden = 0;
  for (std::size_t i = 0; i < settings::kSettingCount; ++i) {
    const settings::Descriptor& d = settings::Get(static_cast<settings::Id>(i));
    if (d.restart) restart.insert(d.key);
    if (d.not_offered) not_offered.insert(d.key);
    if (d.hidden) ++hidden;
    // A choice whose min lies below its max also takes plain numbers, as anisotropic_filtering
    // does from 1 to 16; frame_rate, without such a range, takes only its listed keys.
    if (d.kind == Kind::Choice && d.min < d.max) numeric_choices.insert(d.key);
    if (d.kind == Kind::Int || d.kind == Kind::Float) {
      EXPECT_LT(d.min, d.max) << d.key;
      EXPECT_GT(d.step, 0) << d.key;
    }
  }
  EXPECT_EQ(restart, (std::set<std::string>{"smooth_motion", "window_width", "window_height",
                                            "language"}));
  EXPECT_EQ(not_offered, (std::set<std::string>{"cooler_colors", "shadow_resolution"}));
  EXPECT_EQ(numeric_choices, (std::set<std::string>{"anisotropic_filtering", "steering_range"}));
  EXPECT_EQ(hidden, 7 + 25 + 15 + 1);

  // A few transcriptions checked against their catalogue rows.
  const settings::Descriptor& width = settings::Get(20);
  EXPECT_STREQ(width.key, "window_width");
  EXPECT_EQ(width.default_value, 1280);
  EXPECT_EQ(width.min, 320);
  EXPECT_EQ(width.max, 16384);
  EXPECT_STREQ(width.unit, "px");
  const settings::Descriptor& aniso = settings::Get(16);
  EXPECT_EQ(aniso.choice_count, 7u);
  EXPECT_EQ(aniso.choices[6].value, -1);
  EXPECT_STREQ(aniso.choices[6].key, "game");
  EXPECT_STREQ(aniso.choices[6].label, "Original");
  EXPECT_EQ(settings::Get(108).choice_count, 19u);
  // Equal pointers: both settings share one choice array, so an edit to it changes both.
  EXPECT_EQ(settings::Get(108).choices, settings::Get(122).choices);
  EXPECT_EQ(settings::Get(102).default_value, 51);  // semicolon
  EXPECT_STREQ(settings::Get(36).help, settings::Get(35).help);
  EXPECT_STREQ(settings::Get(63).help, "A second key for the same control, or none.");
  EXPECT_EQ(settings::Get(15).step, 0.05);
  EXPECT_EQ(settings::Get(125).choices[9].value, 13);
  EXPECT_EQ(settings::PageName(settings::Page::Advanced), "Advanced");
  EXPECT_EQ(settings::PageName(static_cast<settings::Page>(8)), "");
}

}  // namespace
