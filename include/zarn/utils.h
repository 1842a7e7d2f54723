// Utilities over the vehicle model: the video profile presets (block scheme and encoding flag word)
// and the remote-control channel values computed from the controller inputs.
// Pure computations on caller records; touches no system resource, never blocks or sleeps, keeps
// no pointer past the call. Single-threaded.
// C++ only: the computations take the class Model and its records (models.h); their names keep C linkage.
#pragma once

#ifndef __cplusplus
#error "utils.h needs a C++ compiler"
#endif

#include <stdint.h>

#include "hardware.h"
#include "models.h"
#include "shared_mem.h"

extern "C" {

// ===== Video profile presets =====

// Applies the preset named by params->video_profile (2 or 3): fixes data_packets, ec_packets,
// packet_length and encoding_flags, keeping bit 0x40 of the flag word. Other profiles are left
// unchanged. Returns params (null for null).
video_parameters_t* compute_video_profile_params(video_parameters_t* params);
// 2 or 3 when the block scheme and flag word (bit 0x40 ignored) match that preset, else 1
// (user-defined scheme; also for null).
int detect_video_profile(video_parameters_t* params);

// ===== RC channel values =====
// From the model's channel settings and the game controller (or the I2C RC input block). Pure
// computations on the records passed in: no allocation, no system call (the sender calls them
// for every channel of every frame).

#define RC_INPUT_TYPE_JOYSTICK 1
#define RC_INPUT_TYPE_I2C      2
#define RC_CONTROLLER_MAX_AXES 24

// Stored calibration of one game controller, indexed by axis. The dead band is in tenths of a
// percent of the axis span.
typedef struct
{
   int axesMinValue[RC_CONTROLLER_MAX_AXES];
   int axesMaxValue[RC_CONTROLLER_MAX_AXES];
   int axesCenterValue[RC_CONTROLLER_MAX_AXES];
   int axesCenterZone[RC_CONTROLLER_MAX_AXES];
} t_ControllerInputInterface;

// Value of the 0-based channel; currentValue is the value the channel carries now, timeDelta the
// elapsed-time value of the sender's loop (speed mode of the camera channels). 0 for a null model
// or a channel outside the model's channel count; the failsafe value when the input is missing.
float compute_controller_rc_value(Model* pModel, int nChannel, float currentValue,
                                  t_shared_mem_i2c_controller_rc_in* pRCIn, hw_joystick_info_t* pJoystick,
                                  t_ControllerInputInterface* pCalibration, uint32_t timeDelta);
// Axis-driven / button-driven channel; 0 for a null model or joystick (axis: or calibration) or a
// channel outside 0..15.
float _compute_controller_rc_value_axe(Model* pModel, int nChannel, float currentValue, hw_joystick_info_t* pJoystick,
                                       t_ControllerInputInterface* pCalibration, uint32_t timeDelta);
int _compute_controller_rc_value_button(Model* pModel, int nChannel, int currentValue, hw_joystick_info_t* pJoystick,
                                        t_ControllerInputInterface* pCalibration);
// Stick position 0.0 .. 1.0 (0.5 centre) to a channel value: reverse, expo curve, speed mode. 0 for
// a null model or a channel outside 0..15; compute_output_rc_value is the same function.
float _compute_controller_rc_ranged_value(Model* pModel, int nChannel, float currentValue, float position,
                                          uint32_t timeDelta);
float compute_output_rc_value(Model* pModel, int nChannel, float currentValue, float position, uint32_t timeDelta);

// Failsafe behaviour of a channel, 0 to 7, and the value it carries in failsafe; 0 for a null model
// or a channel outside 0..15.
int get_rc_channel_failsafe_type(Model* pModel, int nChannel);
int get_rc_channel_failsafe_value(Model* pModel, int nChannel, int lastValue);
}
