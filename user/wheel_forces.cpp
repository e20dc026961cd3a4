#include "user/wheel_forces.h"

#include "user/wheel_state.h"

namespace wheel {

void ApplyCentring() {}

void EndKnock(const char* reason) { (void)reason; }

void StopCentringEffect() {
  detail::Forces& forces = detail::State().forces;
  if (forces.haptic == nullptr || forces.spring_effect < 0) return;
  forces.haptic->StopEffect(forces.spring_effect);
  forces.haptic->DestroyEffect(forces.spring_effect);
  forces.spring_effect = -1;
}

}  // namespace wheel
