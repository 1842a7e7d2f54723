// State shared by the files of the hardware module; not part of the public interface.
#pragma once

#include "base/hardware.h"

// Joysticks found by the last enumeration; the button set-up clears the count.
extern hw_joystick_info_t s_HardwareJoystickInfo[MAX_JOYSTICK_INTERFACES];
extern int s_iHardwareJoystickCount;
