// ahi_preview: draws one frame of the horizon plug-in into a PNG image, so that the
// instrument can be looked at for a given roll, pitch and settings.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "preview_engine.h"

namespace {

// Reads the options into locals, loads the plug-in, has it render through an engine bound to an
// image surface, and writes that surface to a file. The order matters: load fills the function
// pointers that the later calls go through, init hands over the engine before render, and init
// with null withdraws it before the engine is destroyed. The exit status is 2 for bad arguments, 1
// for a plug-in that fails to load or an image that cannot be written, and 0 otherwise.
void usage()
{
   fprintf(stderr,
           "usage: ahi_preview [options] out.png\n"
           "  --roll DEG          bank angle, positive to the right (0)\n"
           "  --pitch DEG         pitch angle, positive nose up (0)\n"
           "  --limit DEG         warning angle limit, 1 or less is off (0)\n"
           "  --gradations 0|1    show the pitch ladder marks (1)\n"
           "  --spacing 0..3      marks every 5, 10, 15 or 20 degrees (0)\n"
           "  --line-width PX     ladder line width (2)\n"
           "  --outline-width PX  outline width (4)\n"
           "  --size WxH          image size in pixels (640x360)\n"
           "  --rect X,Y,W,H      element rectangle in screen units (centred, 0.9 high)\n"
           "  --plugin PATH       plug-in library (%s)\n",
           AHI_PLUGIN_PATH);
}

bool parse_float(const char* s, float* out)
{
   char* end = nullptr;
   *out = strtof(s, &end);
   // Both tests are needed: end equals s for text without a number, such as an empty argument, and
   // a leftover character refuses 12x.
   return end != s && *end == '\0';
}

bool parse_int(const char* s, int* out)
{
   char* end = nullptr;
   const long v = strtol(s, &end, 10);
   *out = static_cast<int>(v);
   // The range is tested on the long, not on the narrowed int, so a value that wraps or that
   // strtol clamps on overflow is still refused. The output is written even then, so callers must
   // heed the result.
   return end != s && *end == '\0' && v >= -1000000 && v <= 1000000;
}

} // namespace

int main(int argc, char** argv)
{
   float roll = 0, pitch = 0, lineWidth = 2, outlineWidth = 4;
   int limit = 0, gradations = 1, spacing = 0, width = 640, height = 360;
   float rect[4] = {-1, -1, -1, -1};
   const char* plugin = AHI_PLUGIN_PATH;
   const char* out = nullptr;

   for ( int i = 1; i < argc; i++ )
   {
      const char* a = argv[i];
      const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
      bool ok = true;
      if ( a[0] != '-' )
      {
         ok = out == nullptr;
         out = a;
         // A file name takes no value, so this skips the extra i++ below; a second name falls
         // through to the usage error.
         if ( ok )
            continue;
      }
      else if ( !v )
      {
         ok = false;
      }
      else if ( !strcmp(a, "--roll") )
      {
         ok = parse_float(v, &roll);
      }
      else if ( !strcmp(a, "--pitch") )
      {
         ok = parse_float(v, &pitch);
      }
      else if ( !strcmp(a, "--limit") )
      {
         ok = parse_int(v, &limit);
      }
      else if ( !strcmp(a, "--gradations") )
      {
         ok = parse_int(v, &gradations);
      }
      else if ( !strcmp(a, "--spacing") )
      {
         ok = parse_int(v, &spacing);
      }
      else if ( !strcmp(a, "--line-width") )
      {
         ok = parse_float(v, &lineWidth);
      }
      else if ( !strcmp(a, "--outline-width") )
      {
         ok = parse_float(v, &outlineWidth);
      }
      else if ( !strcmp(a, "--size") )
      {
         ok = sscanf(v, "%dx%d", &width, &height) == 2 && width > 0 && height > 0 && width <= 8192 && height <= 8192;
      }
      else if ( !strcmp(a, "--rect") )
      {
         ok = sscanf(v, "%f,%f,%f,%f", &rect[0], &rect[1], &rect[2], &rect[3]) == 4;
      }
      else if ( !strcmp(a, "--plugin") )
      {
         plugin = v;
      }
      else
      {
         ok = false;
      }
      if ( !ok )
      {
         usage();
         return 2;
      }
      // Steps over the value, which is why --roll -20 works: the -20 is never looked at as an
      // option.
      i++;
   }
   if ( !out )
   {
      usage();
      return 2;
   }

   AhiPlugin ahi;
   if ( !ahi.load(plugin) )
   {
      fprintf(stderr, "ahi_preview: %s\n", ahi.error.c_str());
      return 1;
   }
   cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
   int result = 0;
   {
      RenderEngineUI engine(surface);
      ahi.init(&engine);
      // A negative width, the initial value, selects the default. Height 0.9 gives a top of (1 -
      // 0.9) / 2 = 0.05, and the width is scaled by the same factor to keep the plug-in's
      // proportions.
      if ( rect[2] < 0 )
      {
         // The plug-in's default square, enlarged to 0.9 of the image height.
         const float scale = 0.9f / ahi.getDefaultHeight();
         rect[2] = ahi.getDefaultWidth() * scale;
         rect[3] = 0.9f;
         rect[0] = (1.0f - rect[2]) / 2;
         rect[1] = (1.0f - rect[3]) / 2;
      }
      const double backdrop[4] = {38, 64, 92, 1};
      engine.clear(backdrop);
      AhiRecords records(roll, pitch, limit, gradations, spacing, lineWidth, outlineWidth);
      ahi.render(records.vehicle, records.settings, rect[0], rect[1], rect[2], rect[3]);
      ahi.init(nullptr);
   }
   cairo_surface_flush(surface);
   if ( cairo_surface_write_to_png(surface, out) != CAIRO_STATUS_SUCCESS )
   {
      fprintf(stderr, "ahi_preview: cannot write %s\n", out);
      result = 1;
   }
   else
   {
      printf("%s: %s, roll %g, pitch %g\n", out, ahi.getName(), roll, pitch);
   }
   cairo_surface_destroy(surface);
   return result;
}
