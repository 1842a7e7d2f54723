// Artificial-horizon OSD plug-in: the functions the OSD host finds by name in
// zarn_ahi_plugin.so.1 (identity, settings descriptions, default size, render) and the drawing
// helpers render uses. All drawing goes through the host's RenderEngineUI handed over by init.
// No files, devices or processes; called from the host's single drawing thread.
#pragma once

class RenderEngineUI;

// Byte offsets in the records the host passes to render (packed, little-endian, unaligned).
enum
{
   AHI_VEHICLE_ROLL_OFFSET = 69,         // float, bank angle in degrees
   AHI_VEHICLE_PITCH_OFFSET = 73,        // float, pitch angle in degrees
   AHI_VEHICLE_ANGLE_LIMIT_OFFSET = 152, // int32, warning limit in degrees, <= 1 is off
   AHI_VEHICLE_INFO_MIN_SIZE = 156,
   AHI_SETTING_GRADATIONS_OFFSET = 0,     // int32, "Show Gradations" (0 = off)
   AHI_SETTING_SPACING_OFFSET = 4,        // int32, "Gradations Spacing" option 0..3
   AHI_SETTING_LINE_WIDTH_OFFSET = 40,    // float, ladder line width, instrument pass
   AHI_SETTING_OUTLINE_WIDTH_OFFSET = 44, // float, stroke width of the outline pass
   AHI_SETTINGS_MIN_SIZE = 48,
};

extern "C" {

// Stores the host's engine; nothing is drawn before this is called.
void init(RenderEngineUI* pEngine);

const char* getName(); // "AHI Zarn Plugin"
int getVersion();      // 1
const char* getUID();  // "342AST-23432Q-WE19J"

// Settings: 0 "Show Gradations" (on/off), 1 "Gradations Spacing" (5, 10, 15, 20 degrees).
// Names and option names are static texts, null for unknown indexes.
int getPluginSettingsCount();
const char* getPluginSettingName(int settingIndex);
int getPluginSettingType(int settingIndex);
int getPluginSettingMinValue(int settingIndex);
int getPluginSettingMaxValue(int settingIndex);
int getPluginSettingDefaultValue(int settingIndex);
int getPluginSettingOptionsCount(int settingIndex);
const char* getPluginSettingOptionName(int settingIndex, int optionIndex);

// Default element size in screen units, a square on screen (the width needs the engine).
float getDefaultWidth();
float getDefaultHeight();

// Draws the horizon into the rectangle from the vehicle information and plug-in settings
// records; draws nothing before init or when either record is null.
void render(const void* pVehicleInfo, const void* pPluginSettings, float xPos, float yPos, float fWidth, float fHeight);

// Turns (x, y) about (xCenter, yCenter) by fAngle degrees, correcting for the aspect ratio.
void _rotate_point(float* pXOut, float* pYOut, float x, float y, float xCenter, float yCenter, float fAngle);
// Turns count points, given relative to the centre and scaled by fScale, in place.
void _rotatePoints(float* px, float* py, int count, float fAngle, float xCenter, float yCenter, float fScale);
// Draws the text centred on x; returns its width.
float _show_value_centered(const char* szText, unsigned int fontId, float x, float y);
}
