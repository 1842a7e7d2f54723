#include "base/utils.h"

// ===== Video profile presets =====

// Bit 0x40 of the encoding flag word is a free option: every preset keeps it as it was.
#define VIDEO_FLAG_FREE_OPTION 0x40u

video_parameters_t* compute_video_profile_params(video_parameters_t* params)
{
   if ( nullptr == params )
      return nullptr;
   // Saved before the flag word is overwritten. With the bit set, profile 2 ends as 0xFF2858
   // instead of 0xFF2818.
   const uint32_t freeOption = params->encoding_flags & VIDEO_FLAG_FREE_OPTION;
   if ( 2 == params->video_profile )
   {
      params->encoding_flags = 0xFF2818 | freeOption;
      params->data_packets = 5;
   }
   else if ( 3 == params->video_profile )
   {
      params->encoding_flags = 0xFF3C08 | freeOption;
      params->data_packets = 6;
   }
   else
      return params;
   params->ec_packets = 1;
   params->packet_length = 1250;
   return params;
}

int detect_video_profile(video_parameters_t* params)
{
   if ( nullptr == params )
      return 1;
   const uint32_t flags = params->encoding_flags & ~VIDEO_FLAG_FREE_OPTION;
   if ( 1 != params->ec_packets || 1250 != params->packet_length )
      return 1;
   if ( 5 == params->data_packets && 0xFF2818 == flags )
      return 2;
   if ( 6 == params->data_packets && 0xFF3C08 == flags )
      return 3;
   return 1;
}

// ===== RC channel values =====
