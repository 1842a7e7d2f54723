// Cairo drawing engine and plug-in loader of the horizon preview.
#include "preview_engine.h"

#include <dlfcn.h>
#include <string.h>

// Scales screen fractions to pixels and passes them to cairo, keeping a current colour and stroke
// width that setColors and setStrokeSize change and use_color applies before each shape or text is
// drawn. Text measuring and drawing share the font chosen at construction, so widths match what
// appears. The loader fills function pointers by name and stops at the first failure, and the
// records are byte buffers with values copied in at fixed offsets.
RenderEngineUI::RenderEngineUI(cairo_surface_t* surface)
    : cr_(cairo_create(surface)), width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface))
{
   cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
   cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
   cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
   // On a 360-pixel-high image this is 0.04 * 360 * 0.8 = 11.52 pixels, smaller than the
   // 14.4-pixel line box.
   cairo_set_font_size(cr_, textHeight(0) * height_ * 0.8);
}

RenderEngineUI::~RenderEngineUI()
{
   cairo_destroy(cr_);
}

float RenderEngineUI::getAspectRatio()
{
   return width_ / height_;
}
double* RenderEngineUI::getColorOSDOutline()
{
   return outline_;
}
double* RenderEngineUI::getColorOSDInstruments()
{
   return instruments_;
}
double* RenderEngineUI::getColorOSDWarning()
{
   return warning_;
}
void RenderEngineUI::setColors(double* color)
{
   // Keeps the pointer, not a copy, so the array must outlive the drawing that uses it. Null
   // leaves the current colour in place.
   if ( color )
      color_ = color;
}
void RenderEngineUI::setStrokeSize(float size)
{
   stroke_ = size;
}

void RenderEngineUI::use_color()
{
   cairo_set_source_rgba(cr_, color_[0] / 255.0, color_[1] / 255.0, color_[2] / 255.0, color_[3]);
   cairo_set_line_width(cr_, stroke_ > 1.0f ? stroke_ : 1.0);
}

void RenderEngineUI::clear(const double* color)
{
   cairo_set_source_rgba(cr_, color[0] / 255.0, color[1] / 255.0, color[2] / 255.0, color[3]);
   cairo_paint(cr_);
}

void RenderEngineUI::drawLine(float x1, float y1, float x2, float y2)
{
   use_color();
   cairo_move_to(cr_, x1 * width_, y1 * height_);
   cairo_line_to(cr_, x2 * width_, y2 * height_);
   cairo_stroke(cr_);
}

void RenderEngineUI::path(const float* x, const float* y, int count)
{
   cairo_new_path(cr_);
   // With the path just emptied, the first line_to acts as a move_to. Closing it afterwards makes
   // drawPolyLine join the last point to the first.
   for ( int i = 0; i < count; i++ )
      cairo_line_to(cr_, x[i] * width_, y[i] * height_);
   cairo_close_path(cr_);
}

void RenderEngineUI::drawPolyLine(float* x, float* y, int count)
{
   if ( !x || !y || count < 2 )
      return;
   use_color();
   path(x, y, count);
   cairo_stroke(cr_);
}

void RenderEngineUI::fillPolygon(float* x, float* y, int count)
{
   if ( !x || !y || count < 3 )
      return;
   use_color();
   path(x, y, count);
   cairo_fill(cr_);
}

unsigned int RenderEngineUI::getFontIdRegular()
{
   return 0;
}

float RenderEngineUI::textHeight(unsigned int)
{
   return 0.04f;
}

float RenderEngineUI::textWidth(unsigned int, const char* text)
{
   if ( !text )
      return 0.0f;
   cairo_text_extents_t e;
   cairo_text_extents(cr_, text, &e);
   return e.x_advance / width_;
}

// Text whose line box (textHeight tall) starts at yTopPx; a stroke width makes it an outline.
void RenderEngineUI::text_at(double xPx, double yTopPx, const char* text)
{
   cairo_font_extents_t fe;
   cairo_font_extents(cr_, &fe);
   const double box = textHeight(0) * height_;
   use_color();
   cairo_new_path(cr_);
   // Cairo places text by its baseline, so the font's height is centred in the box first: box
   // 14.4, ascent 11 and descent 3 put the baseline 0.2 + 11 = 11.2 pixels below the top.
   cairo_move_to(cr_, xPx, yTopPx + (box - fe.ascent - fe.descent) * 0.5 + fe.ascent);
   cairo_text_path(cr_, text);
   // Tests the stored size, not cairo's line width, which use_color has already raised to at least
   // 1.
   if ( stroke_ > 0.0f )
      cairo_stroke(cr_);
   else
      cairo_fill(cr_);
}

void RenderEngineUI::drawText(float x, float y, unsigned int, const char* text)
{
   if ( text )
      text_at(x * width_, y * height_, text);
}

void RenderEngineUI::drawTextLeft(float x, float y, unsigned int fontId, const char* text)
{
   // x is the right edge: with x 0.5 and a width of 0.05 the text starts at 0.45.
   if ( text )
      text_at((x - textWidth(fontId, text)) * width_, y * height_, text);
}

bool AhiPlugin::load(const char* path)
{
   handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
   if ( !handle )
   {
      const char* e = dlerror();
      error = e ? e : "dlopen failed";
      return false;
   }
   struct
   {
      const char* name;
      void** slot;
   } const exports[] = {
      {"init", reinterpret_cast<void**>(&init)},
      {"getName", reinterpret_cast<void**>(&getName)},
      {"getDefaultWidth", reinterpret_cast<void**>(&getDefaultWidth)},
      {"getDefaultHeight", reinterpret_cast<void**>(&getDefaultHeight)},
      {"render", reinterpret_cast<void**>(&render)},
   };
   for ( const auto& e : exports )
   {
      *e.slot = dlsym(handle, e.name);
      // The handle stays set on this path, so the destructor still closes the library.
      if ( !*e.slot )
      {
         error = std::string("missing export ") + e.name;
         return false;
      }
   }
   return true;
}

AhiPlugin::~AhiPlugin()
{
   if ( handle )
      dlclose(handle);
}

AhiRecords::AhiRecords(float roll, float pitch, int angleLimit, int gradations, int spacing, float lineWidth,
                       float outlineWidth)
{
   // memcpy works at offsets that need not be aligned for the type; bytes not written here stay
   // zero from the member initialisers.
   memcpy(vehicle + AHI_VEHICLE_ROLL_OFFSET, &roll, sizeof(roll));
   memcpy(vehicle + AHI_VEHICLE_PITCH_OFFSET, &pitch, sizeof(pitch));
   memcpy(vehicle + AHI_VEHICLE_ANGLE_LIMIT_OFFSET, &angleLimit, sizeof(angleLimit));
   memcpy(settings + AHI_SETTING_GRADATIONS_OFFSET, &gradations, sizeof(gradations));
   memcpy(settings + AHI_SETTING_SPACING_OFFSET, &spacing, sizeof(spacing));
   memcpy(settings + AHI_SETTING_LINE_WIDTH_OFFSET, &lineWidth, sizeof(lineWidth));
   memcpy(settings + AHI_SETTING_OUTLINE_WIDTH_OFFSET, &outlineWidth, sizeof(outlineWidth));
}
