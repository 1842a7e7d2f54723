// Pixel facts of frames the plug-in draws through the cairo host: the horizon line's colour
// lies where pitch and bank put it, and not where they do not.
#include <gtest/gtest.h>
#include <math.h>

#include "preview_engine.h"

namespace {

constexpr int kW = 800, kH = 450;
const double kBackdrop[4] = {38, 64, 92, 1};

class PreviewFrame : public ::testing::Test
{
protected:
   void SetUp() override
   {
      ASSERT_TRUE(plugin.load(AHI_PLUGIN_PATH)) << plugin.error;
      surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
      engine = new RenderEngineUI(surface);
      plugin.init(engine);
   }
   void TearDown() override
   {
      if ( plugin.init )
         plugin.init(nullptr);
      delete engine;
      if ( surface )
         cairo_surface_destroy(surface);
   }

   // One frame in the rectangle (0.2, 0.05, 0.6, 0.9), line width 3 px, outline 5 px.
   void draw(float roll, float pitch, int limit = 0)
   {
      engine->clear(kBackdrop);
      AhiRecords r(roll, pitch, limit, 1, 0, 3.0f, 5.0f);
      plugin.render(r.vehicle, r.settings, x, y, w, h);
      cairo_surface_flush(surface);
   }

   // The ladder's geometry from the host's own text metrics: horizon line length M and
   // screen units per degree k; points turned by the bank b about the centre.
   float M()
   {
      const float th = engine->textHeight(0), w00 = engine->textWidth(0, "00");
      return (h - th) * 0.5f - 2 * w00;
   }
   float k() { return (h - engine->textHeight(0)) / 45; }
   void turn(float px, float py, float b, int* ix, int* iy)
   {
      const double a = static_cast<double>(kW) / kH, t = b * M_PI / 180;
      const double dx = (px - cx) * a, dy = py - cy;
      *ix = static_cast<int>((cx + (dx * cos(t) - dy * sin(t)) / a) * kW);
      *iy = static_cast<int>((cy + dx * sin(t) + dy * cos(t)) * kH);
   }

   // True when the pixel is within a small distance of the colour (r, g, b 0..255).
   bool is(int px, int py, const double* colour)
   {
      EXPECT_TRUE(px >= 0 && px < kW && py >= 0 && py < kH) << px << "," << py;
      const unsigned char* row = cairo_image_surface_get_data(surface) + py * cairo_image_surface_get_stride(surface);
      const uint32_t argb = reinterpret_cast<const uint32_t*>(row)[px];
      const int rgb[3] = {static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
                          static_cast<int>(argb & 0xff)};
      for ( int i = 0; i < 3; i++ )
         if ( abs(rgb[i] - static_cast<int>(colour[i])) > 24 )
            return false;
      return true;
   }
   double* instruments() { return engine->getColorOSDInstruments(); }

   AhiPlugin plugin;
   cairo_surface_t* surface = nullptr;
   RenderEngineUI* engine = nullptr;
   const float x = 0.2f, y = 0.05f, w = 0.6f, h = 0.9f;
   const float cx = x + w / 2, cy = y + h / 2;
};

struct HorizonCase
{
   const char* name;
   float roll, pitch;
};

void PrintTo(const HorizonCase& c, std::ostream* os)
{
   *os << c.name;
}

class Horizon : public PreviewFrame, public ::testing::WithParamInterface<HorizonCase>
{};

// Along the horizon (out to 0.45 of M on both sides, clear of the symbol and the marks) the
// pixels have the instrument colour; near the centre of the level line's place they do not,
// once the line is turned or moved.
TEST_P(Horizon, LineColourLiesWhereTheAnglesPutIt)
{
   const HorizonCase& c = GetParam();
   draw(c.roll, c.pitch);
   const float b = -truncf(c.roll);
   const float yh = cy + truncf(c.pitch) * k();
   const bool level = c.roll == 0 && c.pitch == 0;
   for ( float f : {-0.45f, -0.3f, -0.1f, 0.1f, 0.3f, 0.45f} )
   {
      SCOPED_TRACE(f);
      int px, py;
      turn(cx + f * M(), yh, b, &px, &py);
      EXPECT_TRUE(is(px, py, instruments())) << px << "," << py;
      const int lx = static_cast<int>((cx + f * M()) * kW), ly = static_cast<int>(cy * kH);
      if ( !level && fabsf(f) < 0.2f )
      {
         EXPECT_TRUE(is(lx, ly, kBackdrop)) << lx << "," << ly;
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Preview, Horizon,
                         ::testing::Values(HorizonCase{"Level", 0, 0}, HorizonCase{"RollRight30", 30, 0},
                                           HorizonCase{"RollLeft20", -20, 0}, HorizonCase{"PitchUp10", 0, 10.9f},
                                           HorizonCase{"RollAndPitch", 15, -8}),
                         [](const ::testing::TestParamInfo<HorizonCase>& i) { return i.param.name; });

// With a limit of 10 degrees the 10-degree mark's lines are red, the 5-degree mark's are not.
TEST_F(PreviewFrame, MarksBeyondTheLimitAreInTheWarningColour)
{
   draw(0, 0, 10);
   const int px = static_cast<int>((cx + 0.3f * M()) * kW);
   EXPECT_TRUE(is(px, static_cast<int>((cy - 10 * k()) * kH), engine->getColorOSDWarning()));
   EXPECT_TRUE(is(px, static_cast<int>((cy + 10 * k()) * kH), engine->getColorOSDWarning()));
   EXPECT_TRUE(is(px, static_cast<int>((cy - 5 * k()) * kH), instruments()));
}

} // namespace
