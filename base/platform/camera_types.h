// Camera type codes of the hardware detection, the system type file and the model record
// (camera_type); module-internal. The numbers are stored in files and must not change.
#pragma once

enum
{
   CAMERA_TYPE_CSI = 0,     // camera module on the CSI connector
   CAMERA_TYPE_VEYE327 = 3, // Veye 327 sensor board
   CAMERA_TYPE_VEYE307 = 4, // Veye 307 sensor board
   CAMERA_TYPE_VEYE = 5,    // other Veye sensor boards
   CAMERA_TYPE_HDMI = 7,    // HDMI to CSI bridge
   CAMERA_TYPE_NONE = 128,  // no camera (MODEL_CAMERA_TYPE_NONE of the model record)
};
