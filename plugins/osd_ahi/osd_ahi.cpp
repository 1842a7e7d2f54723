// Artificial-horizon OSD plug-in: identity, settings and the horizon drawing.
#include "osd_ahi.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "render_engine_ui.h"

#define AHI_EXPORT extern "C" __attribute__((visibility("default")))

static RenderEngineUI* g_pEngine = nullptr;

static const char* g_szPluginName = "AHI Zarn Plugin";
static const char* g_szUID = "342AST-23432Q-WE19J";
static const char* g_szOption1 = "Show Gradations";
static const char* g_szOption2 = "Gradations Spacing";
static const char* g_szOption21 = "5";
static const char* g_szOption22 = "10";
static const char* g_szOption23 = "15";
static const char* g_szOption24 = "20";

static const int s_iDegreesShown = 45;
static const double s_fLabelGap = 0.006;
static const float s_fMinSize = 0.02f;

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the host's records are little-endian and read in place"
#endif

// The host's records are packed, so fields may be unaligned: read them by copy.
static float read_float(const void* pRecord, int offset)
{
   float f;
   memcpy(&f, static_cast<const unsigned char*>(pRecord) + offset, sizeof(f));
   return f;
}

static int read_int(const void* pRecord, int offset)
{
   int i;
   memcpy(&i, static_cast<const unsigned char*>(pRecord) + offset, sizeof(i));
   return i;
}

// Angles come from the air: a NaN or an absurd value must not reach the int conversion
// (undefined behaviour). NaN reads as 0, anything else is kept within a million degrees.
static int truncate_angle(float fAngle)
{
   if ( isnan(fAngle) )
      return 0;
   if ( fAngle > 1e6f )
      return 1000000;
   if ( fAngle < -1e6f )
      return -1000000;
   return static_cast<int>(fAngle);
}

AHI_EXPORT void init(RenderEngineUI* pEngine)
{
   g_pEngine = pEngine;
}

AHI_EXPORT const char* getName()
{
   return g_szPluginName;
}

AHI_EXPORT int getVersion()
{
   return 1;
}

AHI_EXPORT const char* getUID()
{
   return g_szUID;
}

AHI_EXPORT int getPluginSettingsCount()
{
   return 2;
}

AHI_EXPORT const char* getPluginSettingName(int settingIndex)
{
   if ( settingIndex == 0 )
      return g_szOption1;
   if ( settingIndex == 1 )
      return g_szOption2;
   return nullptr;
}

// Type codes of the host: 1 on/off, 3 choice among options, 2 for anything else.
AHI_EXPORT int getPluginSettingType(int settingIndex)
{
   if ( settingIndex == 0 )
      return 1;
   if ( settingIndex == 1 )
      return 3;
   return 2;
}

AHI_EXPORT int getPluginSettingMinValue(int)
{
   return 0;
}

AHI_EXPORT int getPluginSettingMaxValue(int)
{
   return 10;
}

AHI_EXPORT int getPluginSettingDefaultValue(int settingIndex)
{
   return settingIndex == 0 ? 1 : 0;
}

AHI_EXPORT int getPluginSettingOptionsCount(int settingIndex)
{
   return settingIndex == 1 ? 4 : 0;
}

AHI_EXPORT const char* getPluginSettingOptionName(int settingIndex, int optionIndex)
{
   if ( settingIndex != 1 )
      return nullptr;
   switch ( optionIndex )
   {
      case 0: return g_szOption21;
      case 1: return g_szOption22;
      case 2: return g_szOption23;
      case 3: return g_szOption24;
      default: return nullptr;
   }
}

// A square on screen. Before init there is no aspect ratio to ask for; square pixels are
// assumed then rather than calling through a null engine.
AHI_EXPORT float getDefaultWidth()
{
   if ( nullptr == g_pEngine )
      return 0.3f;
   return 0.3 / g_pEngine->getAspectRatio();
}

AHI_EXPORT float getDefaultHeight()
{
   return 0.3f;
}

AHI_EXPORT void _rotate_point(float* pXOut, float* pYOut, float x, float y, float xCenter, float yCenter, float fAngle)
{
   if ( nullptr == pXOut || nullptr == pYOut || nullptr == g_pEngine )
      return;
   const float fAspect = g_pEngine->getAspectRatio();
   const double t = fAngle * 3.14159 / 180.0;
   const float fSin = static_cast<float>(sin(t));
   const float fCos = static_cast<float>(cos(t));
   const float dx = (x - xCenter) * fAspect;
   const float dy = y - yCenter;
   *pXOut = xCenter + (dx * fCos - dy * fSin) / fAspect;
   *pYOut = yCenter + dx * fSin + dy * fCos;
}

AHI_EXPORT void _rotatePoints(float* px, float* py, int count, float fAngle, float xCenter, float yCenter, float fScale)
{
   if ( nullptr == px || nullptr == py || nullptr == g_pEngine )
      return;
   const float fAspect = g_pEngine->getAspectRatio();
   const double t = fAngle * 0.017453292519;
   const float fCos = static_cast<float>(cos(t));
   const float fSin = static_cast<float>(sin(t));
   for ( int i = 0; i < count; i++ )
   {
      const float x = xCenter + (px[i] * fCos - py[i] * fSin) * fScale / fAspect;
      const float y = yCenter + (px[i] * fSin + py[i] * fCos) * fScale;
      px[i] = x;
      py[i] = y;
   }
}

AHI_EXPORT float _show_value_centered(const char* szText, unsigned int fontId, float x, float y)
{
   if ( nullptr == szText || nullptr == g_pEngine )
      return 0.0f;
   const float fWidth = g_pEngine->textWidth(fontId, szText);
   g_pEngine->drawText(x - fWidth * 0.5, y, fontId, szText);
   return fWidth;
}

namespace {

// One frame's geometry and pens, derived from the records and the rectangle.
struct Frame
{
   float cx, cy;        // centre of the element
   float fLineWidth;    // ladder lines, instrument pass
   float fOutlineWidth; // every outline pass
   unsigned int fontId;
   float fTextHeight;
   float fLineLength; // M, the horizon line's length
   float fScale;      // k, screen units per degree
   int bank;          // b, the angle the ladder is turned by
   int pitch;         // p
   int angleLimit;    // warning from this angle on; <= 1 is off
};

void pen(double* pColor, float fStroke)
{
   g_pEngine->setColors(pColor);
   g_pEngine->setStrokeSize(fStroke);
}

// The ladder's warning rule (also used for the symbol with the roll angle).
double* instrument_color(const Frame& f, float fAngle)
{
   if ( f.angleLimit > 1 && fabsf(fAngle) >= f.angleLimit )
      return g_pEngine->getColorOSDWarning();
   return g_pEngine->getColorOSDInstruments();
}

// A point of the ladder at height y, turned with the ladder.
void ladder_point(const Frame& f, float x, float y, float* px, float* py)
{
   _rotate_point(px, py, x, y, f.cx, f.cy, static_cast<float>(f.bank));
}

// The labels of a ladder angle, dHalf line lengths and a gap left and right of the centre;
// texts are placed beside the turned point, upright and centred on its height.
void draw_labels(const Frame& f, const char* szText, double dHalf, float y, double* pColor)
{
   float xl, yl, xr, yr;
   ladder_point(f, f.cx - dHalf * f.fLineLength - s_fLabelGap, y, &xl, &yl);
   ladder_point(f, f.cx + dHalf * f.fLineLength + s_fLabelGap, y, &xr, &yr);
   yl -= f.fTextHeight * 0.5;
   yr -= f.fTextHeight * 0.5;
   pen(g_pEngine->getColorOSDOutline(), f.fOutlineWidth);
   g_pEngine->drawTextLeft(xl, yl, f.fontId, szText);
   g_pEngine->drawText(xr, yr, f.fontId, szText);
   pen(pColor, 0.0f);
   g_pEngine->drawTextLeft(xl, yl, f.fontId, szText);
   g_pEngine->drawText(xr, yr, f.fontId, szText);
}

// A ladder line between half distances dFrom and dTo (signed, from the centre) at height y.
void draw_ladder_line(const Frame& f, double dFrom, double dTo, float y)
{
   float x1, y1, x2, y2;
   ladder_point(f, f.cx + dFrom * f.fLineLength, y, &x1, &y1);
   ladder_point(f, f.cx + dTo * f.fLineLength, y, &x2, &y2);
   g_pEngine->drawLine(x1, y1, x2, y2);
}

void draw_horizon(const Frame& f, float y, bool bLabels)
{
   if ( bLabels )
      draw_labels(f, "0", 0.5, y, g_pEngine->getColorOSDInstruments());
   pen(g_pEngine->getColorOSDOutline(), f.fOutlineWidth);
   draw_ladder_line(f, -0.5, 0.5, y);
   pen(g_pEngine->getColorOSDInstruments(), f.fLineWidth);
   draw_ladder_line(f, -0.5, 0.5, y);
}

void draw_mark(const Frame& f, int angle, float y)
{
   char szText[16];
   snprintf(szText, sizeof(szText), "%d", angle);
   double* pColor = instrument_color(f, static_cast<float>(angle));
   draw_labels(f, szText, 0.4, y, pColor);
   pen(pColor, f.fLineWidth);
   draw_ladder_line(f, -0.4, -0.2, y);
   draw_ladder_line(f, 0.2, 0.4, y);
}

bool is_shown_mark(int angle, int spacingOption)
{
   static const int s_iSpacings[] = {5, 10, 15, 20};
   if ( angle % 5 != 0 )
      return false;
   if ( spacingOption >= 1 && spacingOption <= 3 )
      return angle % s_iSpacings[spacingOption] == 0;
   return true;
}

} // namespace

AHI_EXPORT void render(const void* pVehicleInfo, const void* pPluginSettings, float xPos, float yPos, float fWidth,
                       float fHeight)
{
   // The stroke widths come from the settings record, so without it there is nothing to draw.
   if ( nullptr == g_pEngine || nullptr == pVehicleInfo || nullptr == pPluginSettings )
      return;

   const float fRoll = read_float(pVehicleInfo, AHI_VEHICLE_ROLL_OFFSET);
   const float fPitch = read_float(pVehicleInfo, AHI_VEHICLE_PITCH_OFFSET);
   const bool bGradations = read_int(pPluginSettings, AHI_SETTING_GRADATIONS_OFFSET) != 0;
   const int spacingOption = read_int(pPluginSettings, AHI_SETTING_SPACING_OFFSET);

   Frame f = {};
   f.cx = xPos + fWidth * 0.5;
   f.cy = yPos + fHeight * 0.5;
   f.fLineWidth = read_float(pPluginSettings, AHI_SETTING_LINE_WIDTH_OFFSET);
   f.fOutlineWidth = read_float(pPluginSettings, AHI_SETTING_OUTLINE_WIDTH_OFFSET);
   f.angleLimit = read_int(pVehicleInfo, AHI_VEHICLE_ANGLE_LIMIT_OFFSET);

   // The aircraft symbol: a triangle below the centre pointing up at it, never turned.
   const float s = fWidth * 0.2;
   float xs[3] = {static_cast<float>(f.cx - 0.2 * s), static_cast<float>(f.cx + 0.2 * s), f.cx};
   float ys[3] = {static_cast<float>(f.cy + 0.5 * s), static_cast<float>(f.cy + 0.5 * s),
                  static_cast<float>(f.cy + 0.1 * s)};
   pen(g_pEngine->getColorOSDOutline(), f.fOutlineWidth);
   g_pEngine->drawPolyLine(xs, ys, 3);
   g_pEngine->fillPolygon(xs, ys, 3);
   pen(instrument_color(f, fRoll), 0.0f);
   g_pEngine->drawPolyLine(xs, ys, 3);
   g_pEngine->fillPolygon(xs, ys, 3);

   f.fontId = g_pEngine->getFontIdRegular();
   f.fTextHeight = g_pEngine->textHeight(f.fontId);
   const float w00 = g_pEngine->textWidth(f.fontId, "00");
   float fSpan = fHeight - f.fTextHeight;
   f.fLineLength = fSpan * 0.5 - 2.0 * w00;
   if ( fSpan < s_fMinSize )
      fSpan = s_fMinSize;
   if ( f.fLineLength < s_fMinSize )
      f.fLineLength = s_fMinSize;
   f.fScale = fSpan / s_iDegreesShown;

   f.bank = truncate_angle(-fRoll);
   f.pitch = truncate_angle(fPitch);
   // Upside down in both axes reads the same as level: show it as level.
   if ( abs(f.bank) >= 179 && abs(f.pitch) >= 179 )
   {
      f.bank = 0;
      f.pitch = 0;
   }

   int angleFrom = static_cast<int>(f.pitch - s_iDegreesShown * 0.5);
   int angleTo = static_cast<int>(f.pitch + s_iDegreesShown * 0.5);

   // The bank number under the symbol, never in the warning colour.
   char szBank[16];
   snprintf(szBank, sizeof(szBank), "%d", f.bank);
   pen(g_pEngine->getColorOSDOutline(), f.fOutlineWidth);
   _show_value_centered(szBank, f.fontId, f.cx, f.cy + 0.7 * s);
   pen(g_pEngine->getColorOSDInstruments(), 0.0f);
   _show_value_centered(szBank, f.fontId, f.cx, f.cy + 0.7 * s);

   if ( !bGradations )
   {
      angleFrom = 0;
      angleTo = 0;
   }

   for ( int angle = angleFrom; angle <= angleTo; angle++ )
   {
      const float y = f.cy - (angle - f.pitch) * f.fScale;
      if ( angle == 0 )
         draw_horizon(f, y, bGradations);
      else if ( is_shown_mark(angle, spacingOption) )
         draw_mark(f, angle, y);
   }
}
