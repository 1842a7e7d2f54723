// The OSD host's drawing engine, as this plug-in sees it. The class is the host's: it is
// defined and exported by the OSD host program, and the plug-in's calls to these methods are
// resolved against the host when the host loads the plug-in. Only the methods the plug-in calls
// are declared; they are plain (non-virtual) member functions, so only their signatures matter.
// No resources of its own; the engine is used from the host's single drawing thread.
#pragma once

class RenderEngineUI
{
public:
   // Screen width to height; x distances are divided by it to look like the same y distance.
   float getAspectRatio();

   // Colour components owned by the host, to be handed back to setColors.
   double* getColorOSDOutline();
   double* getColorOSDInstruments();
   double* getColorOSDWarning();
   void setColors(double* color);

   // Drawing in screen units (fractions of the screen, y grows downward).
   void setStrokeSize(float size);
   void drawLine(float x1, float y1, float x2, float y2);
   void drawPolyLine(float* x, float* y, int count);
   void fillPolygon(float* x, float* y, int count);

   unsigned int getFontIdRegular();
   float textHeight(unsigned int fontId);
   float textWidth(unsigned int fontId, const char* text);
   // Text starting at x, and text ending at x.
   void drawText(float x, float y, unsigned int fontId, const char* text);
   void drawTextLeft(float x, float y, unsigned int fontId, const char* text);
};
