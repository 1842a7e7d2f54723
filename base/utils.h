// Utilities over the vehicle model: the video profile presets (block scheme and encoding flag word)
// and the remote-control channel values computed from the controller inputs.
// Pure computations on caller records; touches no system resource. Single-threaded.
#pragma once

#include <stdint.h>

#include "base/models.h"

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

}
