#include <zarn/utils.h>

#include <math.h>

// ===== Video profile presets =====

// Bit 0x40 of the encoding flag word is a free option: every preset keeps it as it was.
#define VIDEO_FLAG_FREE_OPTION 0x40u

video_parameters_t* compute_video_profile_params(video_parameters_t* params)
{
   if ( nullptr == params )
      return nullptr;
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

// ===== RC channel values =====

#define RC_MAX_CHANNELS            16
#define RC_FLAG_REVERSED           0x01
#define RC_INPUT_FROM_CONTROLLER   0x01
#define RC_INPUT_FROM_BUTTONS      0x02
#define RC_INPUT_TOGGLE            0x04
#define RC_THROTTLE_ENABLED        0x01
#define RC_THROTTLE_REVERSE_BUTTON 0x02
#define CAMERA_RC_SPEED_MODE_OFF   (1u << 29)

// 0-based button indices of the non-zero 4-bit entries in bits 4-27, in order; returns the count.
static inline int _rc_button_list(uint32_t uInput, int* pList)
{
   int n = 0;
   for ( int k = 0; k < 6; k++ )
   {
      int iEntry = (int)((uInput >> (4 + 4 * k)) & 0x0F);
      if ( 0 != iEntry )
         pList[n++] = iEntry - 1;
   }
   return n;
}

// A float channel value cut to an integer; values no integer can hold (NaN, huge) become 0.
static inline int _rc_to_int(float fValue)
{
   if ( !(fValue > -2.0e9f && fValue < 2.0e9f) )
      return 0;
   return (int)fValue;
}

static inline bool _rc_is_reversed(const Model* pModel, int nChannel)
{
   return 0 != (pModel->rc_channel_flags[nChannel] & RC_FLAG_REVERSED);
}

static inline float _rc_clamp01(float f)
{
   if ( f < 0.0f )
      return 0.0f;
   if ( f > 1.0f )
      return 1.0f;
   return f;
}

// Throttle of cars, boats and robots (channel index 2): the throttle stick gives the magnitude t,
// a reverse button or a reverse axis selects the direction.
static float _compute_throttle_value(const Model* pModel, const hw_joystick_info_t* pJoystick,
                                     const t_ControllerInputInterface* pCalibration, int a, float span)
{
   const int nChannel = 2;
   float t = _rc_clamp01(((float)pJoystick->axesValues[a] - (float)pCalibration->axesMinValue[a]) / span);
   if ( _rc_is_reversed(pModel, nChannel) )
      t = 1.0f - t;
   const float fMid = pModel->rc_channel_mid[nChannel];
   const float fMin = pModel->rc_channel_min[nChannel];
   const float fMax = pModel->rc_channel_max[nChannel];
   const float fForward = fMid + (fMax - fMid) * t;
   const float fReverse = fMid - (fMid - fMin) * t;
   const uint32_t uConfig = pModel->rc_throttle_config;

   if ( uConfig & RC_THROTTLE_REVERSE_BUTTON )
   {
      int iButtons[6];
      int n = _rc_button_list(uConfig, iButtons);
      if ( 1 == n && iButtons[0] < pJoystick->countButtons && 0 != pJoystick->buttonsValues[iButtons[0]] )
         return fReverse;
      return fForward;
   }

   int iReverseAxis = (int)((uConfig >> 4) & 0x0F);
   if ( 0 == iReverseAxis || iReverseAxis > pJoystick->countAxes )
      return fForward;
   // A valid reverse axis works like the reverse button: deflected past half its travel it
   // selects reverse, otherwise forward; the throttle stick alone sets how much.
   int b = iReverseAxis - 1;
   float span2 = (float)pCalibration->axesMaxValue[b] - (float)pCalibration->axesMinValue[b];
   if ( fabsf(span2) < 0.01f )
      return fForward;
   float r = _rc_clamp01(((float)pJoystick->axesValues[b] - (float)pCalibration->axesMinValue[b]) / span2);
   return (r > 0.5f) ? fReverse : fForward;
}

float _compute_controller_rc_ranged_value(Model* pModel, int nChannel, float currentValue, float position,
                                          uint32_t timeDelta)
{
   if ( NULL == pModel || nChannel < 0 || nChannel >= RC_MAX_CHANNELS )
      return 0.0f;
   // A NaN position (degenerate calibration) rests at the centre.
   if ( position != position )
      position = 0.5f;
   position = _rc_clamp01(position);
   if ( _rc_is_reversed(pModel, nChannel) )
      position = 1.0f - position;

   const uint32_t uCam = pModel->camera_rc_control;
   const int iChannelNumber = nChannel + 1;
   bool bSpeedMode = false;
   if ( 0 == (uCam & CAMERA_RC_SPEED_MODE_OFF) )
      bSpeedMode = (iChannelNumber == (int)(uCam & 0x1F)) || (iChannelNumber == (int)((uCam >> 8) & 0x1F)) ||
                   (iChannelNumber == (int)((uCam >> 16) & 0x1F));
   float fSpeedFactor = (float)((uCam >> 24) & 0x1F);
   if ( fSpeedFactor < 0.5f )
      fSpeedFactor = 1.0f;

   const float fExponent = 1.0f + (float)pModel->rc_channel_expo[nChannel] * 0.1f;
   const bool bUpper = (position >= 0.5f);
   const float d = bUpper ? (position - 0.5f) * 2.0f : (0.5f - position) * 2.0f;
   const float y = 0.3f * d + 0.7f * powf(d, fExponent);

   const float fMid = pModel->rc_channel_mid[nChannel];
   const float fMin = pModel->rc_channel_min[nChannel];
   const float fMax = pModel->rc_channel_max[nChannel];
   if ( !bSpeedMode )
      return bUpper ? (fMid + (fMax - fMid) * y) : (fMid - (fMid - fMin) * y);

   float fValue = (currentValue < 10.0f) ? fMid : currentValue;
   if ( y > 0.0001f )
   {
      float fStep = fSpeedFactor * y * (float)timeDelta / 20.0f;
      fValue = bUpper ? (fValue + fStep) : (fValue - fStep);
   }
   if ( fValue < fMin )
      fValue = fMin;
   if ( fValue > fMax )
      fValue = fMax;
   return fValue;
}

float compute_output_rc_value(Model* pModel, int nChannel, float currentValue, float position, uint32_t timeDelta)
{
   return _compute_controller_rc_ranged_value(pModel, nChannel, currentValue, position, timeDelta);
}

float _compute_controller_rc_value_axe(Model* pModel, int nChannel, float currentValue, hw_joystick_info_t* pJoystick,
                                       t_ControllerInputInterface* pCalibration, uint32_t timeDelta)
{
   if ( NULL == pModel || NULL == pJoystick || NULL == pCalibration || nChannel < 0 || nChannel >= RC_MAX_CHANNELS )
      return 0.0f;
   float position = 0.5f;
   int iAxis = (int)((pModel->rc_channel_input[nChannel] >> 4) & 0x0F);
   if ( 0 != iAxis && iAxis <= pJoystick->countAxes )
   {
      const int a = iAxis - 1;
      const float fMinA = (float)pCalibration->axesMinValue[a];
      const float fMaxA = (float)pCalibration->axesMaxValue[a];
      const float fCenter = (float)pCalibration->axesCenterValue[a];
      const float span = fMaxA - fMinA;
      if ( fabsf(span) >= 0.01f )
      {
         const float v = (float)pJoystick->axesValues[a];
         const float fCenterRatio = fabsf(fCenter - fMinA) / fabsf(span);
         const uint8_t uType = pModel->vehicle_type;
         if ( (4 == uType || 5 == uType || 6 == uType) && 2 == nChannel &&
              (pModel->rc_throttle_config & RC_THROTTLE_ENABLED) )
            return _compute_throttle_value(pModel, pJoystick, pCalibration, a, span);

         if ( fCenterRatio < 0.45f || fCenterRatio > 0.55f )
            position = (v - fMinA) / span;
         else
         {
            const float dead = ((float)pCalibration->axesCenterZone[a] / 10.0f / 100.0f) * fabsf(span);
            if ( v > fCenter + dead )
            {
               const float fRange = fMaxA - fCenter - dead;
               position = (fRange > 0.0001f) ? 0.5f + 0.5f * (fminf(v, fMaxA) - fCenter - dead) / fRange : 1.0f;
            }
            else if ( v < fCenter - dead )
            {
               const float fRange = fCenter - fMinA - dead;
               position = (fRange > 0.0001f) ? 0.5f - 0.5f * (fCenter - fmaxf(v, fMinA) - dead) / fRange : 0.0f;
            }
         }
      }
   }
   return _compute_controller_rc_ranged_value(pModel, nChannel, currentValue, position, timeDelta);
}

int _compute_controller_rc_value_button(Model* pModel, int nChannel, int currentValue, hw_joystick_info_t* pJoystick,
                                        t_ControllerInputInterface* pCalibration)
{
   (void)pCalibration;
   if ( NULL == pModel || NULL == pJoystick || nChannel < 0 || nChannel >= RC_MAX_CHANNELS )
      return 0;
   const uint32_t uInput = pModel->rc_channel_input[nChannel];
   int iButtons[6];
   const int n = _rc_button_list(uInput, iButtons);
   if ( 0 == n )
      return 0;
   const bool bReversed = _rc_is_reversed(pModel, nChannel);
   const int iMin = pModel->rc_channel_min[nChannel];
   const int iMax = pModel->rc_channel_max[nChannel];
   const int iRest = bReversed ? iMax : iMin;
   const int iCount = pJoystick->countButtons;
   auto exists = [&](int i) { return iButtons[i] < iCount; };
   auto pressed = [&](int i) { return exists(i) && 0 != pJoystick->buttonsValues[iButtons[i]]; };
   auto newlyPressed = [&](int i) { return pressed(i) && 0 == pJoystick->buttonsValuesPrev[iButtons[i]]; };

   if ( 0 == (uInput & RC_INPUT_TOGGLE) )
   {
      if ( 1 == n && exists(0) )
         return pressed(0) ? (bReversed ? iMin : iMax) : iRest;
      for ( int i = 0; i < n; i++ )
         if ( pressed(i) )
            return bReversed ? iMax - (iMax - iMin) * (i + 1) / n : iMin + (iMax - iMin) * (i + 1) / n;
      return iRest;
   }

   // Toggle: a channel that carries nothing yet starts at its rest end.
   const int iStart = (0 != currentValue) ? currentValue : iRest;
   if ( 1 == n )
   {
      if ( newlyPressed(0) )
         return (iStart < (iMin + iMax) / 2) ? iMax : iMin;
      return iStart;
   }
   for ( int i = 0; i < n; i++ )
      if ( newlyPressed(i) )
         return bReversed ? iMax - (iMax - iMin) * i / (n - 1) : iMin + (iMax - iMin) * i / (n - 1);
   return iStart;
}

float compute_controller_rc_value(Model* pModel, int nChannel, float currentValue,
                                  t_shared_mem_i2c_controller_rc_in* pRCIn, hw_joystick_info_t* pJoystick,
                                  t_ControllerInputInterface* pCalibration, uint32_t timeDelta)
{
   // The channel arrays hold 16 entries whatever rc_channels_count claims.
   if ( NULL == pModel || nChannel < 0 || (uint32_t)nChannel >= pModel->rc_channels_count ||
        nChannel >= RC_MAX_CHANNELS )
      return 0.0f;

   if ( RC_INPUT_TYPE_I2C == pModel->rc_input_type )
   {
      if ( NULL != pRCIn && (pRCIn->flags & I2C_CONTROLLER_RC_IN_FLAG_VALID) )
      {
         if ( nChannel < pRCIn->channelsCount && nChannel < I2C_CONTROLLER_RC_IN_MAX_CHANNELS )
            return (float)pRCIn->channels[nChannel];
         return 0.0f;
      }
      return (float)get_rc_channel_failsafe_value(pModel, nChannel, _rc_to_int(currentValue));
   }

   if ( RC_INPUT_TYPE_JOYSTICK == pModel->rc_input_type )
   {
      if ( NULL == pJoystick || NULL == pCalibration )
         return (float)get_rc_channel_failsafe_value(pModel, nChannel, _rc_to_int(currentValue));
      const uint32_t uInput = pModel->rc_channel_input[nChannel];
      if ( 0 == (uInput & RC_INPUT_FROM_CONTROLLER) )
         return _rc_is_reversed(pModel, nChannel) ? (float)pModel->rc_channel_max[nChannel]
                                                  : (float)pModel->rc_channel_min[nChannel];
      if ( uInput & RC_INPUT_FROM_BUTTONS )
         return (float)_compute_controller_rc_value_button(pModel, nChannel, _rc_to_int(currentValue), pJoystick,
                                                           pCalibration);
      return _compute_controller_rc_value_axe(pModel, nChannel, currentValue, pJoystick, pCalibration, timeDelta);
   }
   return 0.0f;
}

int get_rc_channel_failsafe_type(Model* pModel, int nChannel)
{
   if ( NULL == pModel || nChannel < 0 || nChannel >= RC_MAX_CHANNELS )
      return 0;
   if ( pModel->rc_failsafe_type <= 3 )
      return (int)pModel->rc_failsafe_type;
   return (pModel->rc_channel_flags[nChannel] >> 1) & 0x07;
}

int get_rc_channel_failsafe_value(Model* pModel, int nChannel, int lastValue)
{
   if ( NULL == pModel || nChannel < 0 || nChannel >= RC_MAX_CHANNELS )
      return 0;
   const int iMin = pModel->rc_channel_min[nChannel];
   switch ( pModel->rc_failsafe_type )
   {
      case 0: return 0;
      case 1: return lastValue;
      case 2: return iMin - 50;
      case 3: return 0;
      default: break;
   }
   switch ( (pModel->rc_channel_flags[nChannel] >> 1) & 0x07 )
   {
      case 0: return 0;
      case 1: return lastValue;
      case 2: return iMin - 50;
      case 3: return pModel->rc_channel_failsafe[nChannel];
      default: return 0;
   }
}
