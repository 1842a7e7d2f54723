// A small OSD host for looking at the horizon plug-in: a RenderEngineUI that draws with cairo
// into an image surface, and the plug-in loaded by path with dlopen as the OSD host loads it.
// Touches only the plug-in file it is given and the PNG files the caller writes.
// Single-threaded.
#pragma once

#include <cairo.h>

#include <string>

#include "osd_ahi.h"

// The host's engine, drawing in screen units (fractions of the image, y downward). Stroke
// widths are in pixels; 0 means the thinnest visible line. Colours are r, g, b in 0..255 and
// alpha in 0..1.
class RenderEngineUI
{
public:
   explicit RenderEngineUI(cairo_surface_t* surface);
   ~RenderEngineUI();
   RenderEngineUI(const RenderEngineUI&) = delete;
   RenderEngineUI& operator=(const RenderEngineUI&) = delete;

   float getAspectRatio();
   double* getColorOSDOutline();
   double* getColorOSDInstruments();
   double* getColorOSDWarning();
   void setColors(double* color);
   void setStrokeSize(float size);
   void drawLine(float x1, float y1, float x2, float y2);
   void drawPolyLine(float* x, float* y, int count);
   void fillPolygon(float* x, float* y, int count);
   unsigned int getFontIdRegular();
   float textHeight(unsigned int fontId);
   float textWidth(unsigned int fontId, const char* text);
   void drawText(float x, float y, unsigned int fontId, const char* text);
   void drawTextLeft(float x, float y, unsigned int fontId, const char* text);

   // Fills the whole image with a colour of the same kind.
   void clear(const double* color);

private:
   void use_color();
   void path(const float* x, const float* y, int count);
   void text_at(double xPx, double yTopPx, const char* text);

   cairo_t* cr_;
   double width_, height_; // pixels
   double outline_[4] = {0, 0, 0, 1};
   double instruments_[4] = {240, 240, 240, 1};
   double warning_[4] = {255, 48, 32, 1};
   double* color_ = instruments_;
   float stroke_ = 0.0f;
};

// The plug-in's functions, found by name in a library loaded by path.
struct AhiPlugin
{
   void* handle = nullptr;
   decltype(&::init) init = nullptr;
   decltype(&::getName) getName = nullptr;
   decltype(&::getDefaultWidth) getDefaultWidth = nullptr;
   decltype(&::getDefaultHeight) getDefaultHeight = nullptr;
   decltype(&::render) render = nullptr;
   std::string error;

   // Loads the library with every symbol resolved now; false with error set on failure.
   bool load(const char* path);
   ~AhiPlugin();
};

// The records the host hands to render, with the fields the plug-in reads.
struct AhiRecords
{
   unsigned char vehicle[AHI_VEHICLE_INFO_MIN_SIZE] = {};
   unsigned char settings[AHI_SETTINGS_MIN_SIZE] = {};
   AhiRecords(float roll, float pitch, int angleLimit, int gradations, int spacing, float lineWidth,
              float outlineWidth);
};
