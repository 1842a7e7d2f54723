// Camera and video encoder flags: the capture tool options built from the model, the firmware
// white-balance switch and the camera profile names.
#include <zarn/models.h>

#include <string.h>
#include <stdarg.h>

#include <zarn/base.h>
#include "platform/camera_types.h"
#include <zarn/hw_procs.h>

namespace {

// Appends a formatted piece to a flags buffer of MODEL_FLAGS_BUFFER_SIZE bytes. A piece that would
// not fit whole is left out, so the buffer never overflows and never ends in half an option (a huge
// gain read from a damaged file prints a long number with "%.1f").
void appendFlag(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFlag(char* out, const char* format, ...)
{
   size_t used = strnlen(out, MODEL_FLAGS_BUFFER_SIZE - 1);
   char piece[MODEL_FLAGS_BUFFER_SIZE];
   va_list args;
   va_start(args, format);
   int len = vsnprintf(piece, sizeof(piece), format, args);
   va_end(args);
   if ( len < 0 || used + (size_t)len >= MODEL_FLAGS_BUFFER_SIZE )
      return;
   memcpy(out + used, piece, (size_t)len + 1);
}

const char* optionFromTable(const char* const* table, int count, int value)
{
   return (value >= 0 && value < count) ? table[value] : nullptr;
}

const camera_parameters_t* activeCameraProfile(const Model* pModel)
{
   int profile = pModel->camera_profile;
   if ( profile < 0 || profile >= MODEL_MAX_CAMERA_PROFILES )
      profile = 0;
   return &pModel->camera_params[profile];
}

} // namespace

void Model::getCameraFlags(char* out)
{
   if ( nullptr == out )
      return;
   out[0] = 0;
   const camera_parameters_t* p = activeCameraProfile(this);

   appendFlag(out, "-br %d -co %d -sa %d -sh %d", (int)p->brightness, (int)p->contrast - 50, (int)p->saturation - 100,
              (int)p->sharpness - 100);
   // VEYE cameras are flipped through their own configuration script.
   if ( !isCameraVeye() && p->flip_image )
      appendFlag(out, " -vf -hf");
   if ( p->vstab )
      appendFlag(out, " -vs");
   if ( p->ev >= 1 && p->ev <= 21 )
      appendFlag(out, " -ev %d", (int)p->ev - 11);
   if ( 0 != p->iso )
      appendFlag(out, " -ISO %d", (int)p->iso);
   if ( 0 != p->shutter_speed )
      appendFlag(out, " -ss %d", (int)(1000000 / p->shutter_speed));

   static const char* const s_DRC[] = {" -drc off", " -drc low", " -drc med", " -drc high"};
   static const char* const s_Exposure[] = {" -ex auto",     " -ex night",    " -ex backlight", " -ex sports",
                                            " -ex verylong", " -ex fixedfps", " -ex antishake", " -ex off"};
   static const char* const s_AWB[] = {" -awb off",   " -awb auto",    " -awb sun",      " -awb cloud",
                                       " -awb shade", " -awb horizon", " -awb grayworld"};
   static const char* const s_Metering[] = {" -mm average", " -mm spot", " -mm backlit", " -mm matrix"};
   const char* option;
   if ( nullptr != (option = optionFromTable(s_DRC, 4, p->drc)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_Exposure, 8, p->exposure)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_AWB, 7, p->whitebalance)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_Metering, 4, p->metering)) )
      appendFlag(out, "%s", option);

   if ( 0 == p->whitebalance )
   {
      appendFlag(out, " -ag %.1f", (double)p->analog_gain);
      appendFlag(out, " -awbg %.1f,%.1f", (double)p->awb_gain_r, (double)p->awb_gain_b);
   }
   if ( developer_mode )
      appendFlag(out, " -a \"DEV\"");
}

void Model::getVideoFlags(char* out)
{
   if ( nullptr == out )
      return;
   out[0] = 0;
   char szBitrate[32];
   snprintf(szBitrate, sizeof(szBitrate), "-b %d", force_low_bitrate ? 500000 : (int)video_params.bitrate);

   if ( CAMERA_TYPE_VEYE307 == camera_type )
      appendFlag(out, "-cd H264 -n -fl -md %d -fps %d -g %d %s", (video_params.width <= 1280) ? 1 : 0,
                 (int)video_params.fps, (int)video_params.keyframe, szBitrate);
   else
      appendFlag(out, "-cd H264 -n -fl -w %d -h %d -fps %d -g %d %s", (int)video_params.width, (int)video_params.height,
                 (int)video_params.fps, (int)video_params.keyframe, szBitrate);
   if ( use_fixed_qp )
      appendFlag(out, " -qp %d", (int)fixed_qp_value);
   if ( insert_headers )
      appendFlag(out, " -ih");

   static const char* const s_Profile[] = {" -pf baseline", " -pf main", " -pf high", " -pf extended"};
   static const char* const s_Level[] = {" -lev 4", " -lev 4.1", " -lev 4.2"};
   static const char* const s_IntraRefresh[] = {" -if cyclic", " -if adaptive", " -if both", " -if cyclicrows"};
   const char* option;
   if ( nullptr != (option = optionFromTable(s_Profile, 4, h264_profile)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_Level, 3, h264_level)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_IntraRefresh, 4, intra_refresh)) )
      appendFlag(out, "%s", option);

   if ( activeCameraProfile(this)->flags & 0x01 )
      appendFlag(out, " -md 1");
}

void Model::setAWBMode()
{
   if ( activeCameraProfile(this)->flags & 0x02 )
      hw_execute_bash_command("vcdbg set awb_mode 0 > /dev/null 2>&1", nullptr);
   else
      hw_execute_bash_command("vcdbg set awb_mode 1 > /dev/null 2>&1", nullptr);
}

const char* model_getCameraProfileName(int index)
{
   switch ( index )
   {
      case 0: return "A";
      case 1: return "B";
      case 2: return "HDMI";
      default: return "Normal";
   }
}
