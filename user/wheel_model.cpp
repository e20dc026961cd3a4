/*
 * Holds the table of known wheels and decides from a joystick's ids, name and controls whether it
 * counts as a wheel. FindModel hands out references to rows that last as long as the program.
 * IsGeneric compares a row's address with the generic one, so a copied row would no longer be
 * recognised as generic. IsWheelByName asks FindModel first and searches the name only when
 * neither SDL's type nor the id settles it.
 */
#include "user/wheel_model.h"

#include <cctype>
#include <string>

#include "user/pad_state.h"

namespace wheel {
namespace {

using input::kButtonA, input::kButtonB, input::kButtonX, input::kButtonY, input::kButtonLB,
    input::kButtonRB, input::kButtonBack, input::kButtonStart, input::kButtonLeftStick,
    input::kButtonRightStick;

// The shift rows carry no bits, because PressesOf reports shifts through flags of their own.
constexpr ButtonMapping kLogitechButtons[] = {
    {0, kButtonA},  {1, kButtonX},  {2, kButtonB}, {3, kButtonY},
    {4, 0, ActionKind::kShiftUp},   {5, 0, ActionKind::kShiftDown},
    {6, kButtonRB}, {7, kButtonLB}, {8, kButtonBack}, {9, kButtonStart},
    {10, kButtonRightStick},        {11, kButtonLeftStick},
};

constexpr ButtonMapping kGenericButtons[] = {
    {0, kButtonA},   {1, kButtonB},     {2, kButtonX},         {3, kButtonY},
    {4, kButtonLB},  {5, kButtonRB},    {6, kButtonBack},      {7, kButtonStart},
    {8, kButtonLeftStick},              {9, kButtonRightStick},
};

constexpr uint16_t kLogitech = 0x046D;

// Every known wheel is a Logitech turning 900 degrees, its pedals resting at +32767.
constexpr WheelModel Logitech(const char* name, uint16_t product, AxisAssignment axes) {
  return {name, kLogitech, product, axes, 32767, -32768, 900, kLogitechButtons};
}
// In the order of AxisRole: steering on axis 0, throttle on 2, brake on 3 and clutch on 1.
constexpr AxisAssignment kWithClutch = {0, 2, 3, 1};
constexpr AxisAssignment kNoClutch = {0, 1, 2, -1};

const WheelModel kKnownWheels[] = {
    Logitech("Logitech G29 Driving Force", 0xC24F, kWithClutch),
    Logitech("Logitech G29 Driving Force", 0xC260, kWithClutch),
    Logitech("Logitech G920 Driving Force", 0xC262, kWithClutch),
    Logitech("Logitech G923 Driving Force", 0xC266, kWithClutch),
    Logitech("Logitech G923 Driving Force", 0xC26E, kWithClutch),
    Logitech("Logitech G27 Racing Wheel", 0xC29B, kWithClutch),
    Logitech("Logitech G25 Racing Wheel", 0xC299, kWithClutch),
    Logitech("Logitech Driving Force GT", 0xC29A, kNoClutch),
    Logitech("Logitech Driving Force Pro", 0xC298, kNoClutch),
};

// The equal pedal ends mean "unknown" and make ChoosePedalRange take the rest position from the
// axis itself.
const WheelModel kGeneric = {"Steering wheel", 0, 0, {0, 1, 2, 3}, 0, 0, 0, kGenericButtons};

// The known products lie in one window of Logitech's ids: a table over it finds each row in
// one step.
constexpr uint16_t kFirstProduct = 0xC24F;
// The two bounds must take in every product in kKnownWheels, since MakeProductTable indexes by the
// difference without a check. 0xC24F to 0xC29B makes 77 entries.
constexpr uint16_t kLastProduct = 0xC29B;
using ProductTable = std::array<const WheelModel*, kLastProduct - kFirstProduct + 1>;

ProductTable MakeProductTable() {
  ProductTable table;
  // Ids between the known ones keep the generic row, so no entry is null and FindModel can
  // dereference any of them.
  table.fill(&kGeneric);
  for (const WheelModel& model : kKnownWheels) table[model.product - kFirstProduct] = &model;
  return table;
}

// Words must be in lower case, as IsWheelByName lowers the name before it searches.
constexpr std::string_view kWheelWords[] = {
    "wheel", "driving force", "racing", "g29", "g920", "g923", "g27", "g25",
    "thrustmaster", "fanatec", "logitech momo",
};

}  // namespace

const WheelModel& GenericModel() { return kGeneric; }

const WheelModel& FindModel(uint16_t vendor, uint16_t product) {
  // The range test has to come before the subtraction below, which would otherwise index outside
  // the table.
  if (vendor != kLogitech || product < kFirstProduct || product > kLastProduct) return kGeneric;
  static const ProductTable products = MakeProductTable();
  return *products[product - kFirstProduct];
}

bool IsWheelByName(bool sdl_says_wheel, uint16_t vendor, uint16_t product, std::string_view name,
                   int axes, int buttons) {
  // Comes first, so too few controls rule a device out even when SDL calls it a wheel.
  if (axes < 2 || buttons <= 0) return false;
  if (sdl_says_wheel || !IsGeneric(FindModel(vendor, product))) return true;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : kWheelWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace wheel
