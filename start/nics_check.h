// Radio interface roles on hardware change: compares a vehicle model's radio interfaces with the
// adapters present (by MAC address) and rebuilds the model's interface list and video/data role
// assignment from the hardware. Works on the caller's model only (no files; the caller saves).
// Reads the radio interface list of the hardware layer. Single-threaded.
#pragma once

class Model;

// 1 when the radio hardware differs from the model, 0 when it matches or the model is null.
int check_hardware_nics_changed_vehicle(Model* pModel);
// Rebuilds the model's interface slots from the hardware and gives the video and data roles to
// interfaces that can keep the model's frequencies (fallbacks: 5745 MHz, then slot 0 on 2472 MHz).
void update_hardware_config_vehicle(Model* pModel);
