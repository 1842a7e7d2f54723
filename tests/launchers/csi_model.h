// The model record of the camera tests: default profile and encoder settings.
#pragma once

#include <zarn/models.h>

#include <cstring>

// A model with the default camera profile and encoder settings of a CSI camera, the camera
// type and video size given.
inline void csiDefaults(Model& m, int cameraType = 0, int width = 853, int height = 480)
{
   m.camera_type = (uint8_t)cameraType;
   m.camera_profile = 0;
   m.developer_mode = false;
   camera_parameters_t& p = m.camera_params[0];
   memset(&p, 0, sizeof(p));
   p.brightness = 47;
   p.contrast = 60;
   p.saturation = 80;
   p.sharpness = 110;
   p.drc = 2;
   p.exposure = 2;
   p.whitebalance = 1;
   p.metering = 2;
   p.analog_gain = 2.0f;
   p.awb_gain_b = 1.5f;
   p.awb_gain_r = 1.4f;
   m.video_params.width = width;
   m.video_params.height = height;
   m.video_params.fps = 30;
   m.video_params.keyframe = 7;
   m.video_params.bitrate = 5000000;
   m.force_low_bitrate = false;
   m.use_fixed_qp = false;
   m.fixed_qp_value = 20;
   m.insert_headers = true;
   m.h264_profile = 2;
   m.h264_level = 2;
   m.intra_refresh = 0;
   m.nice_video = -9;
   m.ionice_video = 0;
}
