// A test OSD host: it exports its own RenderEngineUI (written from the host's method list, not
// from the plug-in's header), loads the built plug-in by path with dlopen, and records every
// drawing call of render together with the colour and stroke width in effect.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "osd_ahi.h" // the exported functions' types only; they are looked up with dlsym

// Checks what the plug-in draws by comparing the recorded calls with positions worked out again
// here. A test fills a Records, draw empties the engine's call list and runs render, geometry
// derives centre, sizes and degree scale from the same rectangle and aspect ratio, and the Expect
// helpers hold the calls to them. ladder splits the list by call order alone, so the six symbol
// and bank calls must come first and each angle's texts before its lines. The engine is handed
// over in init, which has to come before render, and it must outlive the last render.
enum class Op
{
   Line,
   PolyLine,
   Fill,
   Text,
   TextLeft
};

struct Call
{
   Op op;
   std::string colour; // "outline", "instruments", "warning", "none" or "unknown"
   // Value of the last setStrokeSize, recorded for texts and fills too; -1 if none came yet.
   float stroke;
   // One entry per vertex: 2 for a line, 3 for the symbol's triangle, 1 for a text.
   std::vector<float> x, y;
   unsigned int font;
   std::string text;
};

// Method names and parameter types make up the symbols that the plug-in binds to when it is
// loaded, so a changed signature makes the load fail. The return type is not part of the symbol: a
// wrong one would bind and be misread.
class RenderEngineUI
{
public:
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

   static constexpr unsigned int kFont = 7;
   static constexpr float kTextHeight = 0.04f;
   // Fixed width per character, so expected positions can be worked out by hand: "-30" is 0.03
   // wide.
   static constexpr float kCharWidth = 0.01f;

   // Tests may change it between calls; geometry must be given the value that render sees.
   float aspect = 16.0f / 9.0f;
   std::vector<Call> calls;

private:
   // Copies count coordinates and the text, so the caller may reuse its buffers afterwards. Shapes
   // leave font at 0 and text empty.
   void record(Op op, const float* x, const float* y, int count, unsigned int font = 0, const char* text = "");
   // setColors tells the three colours apart by the address of these arrays; their values play no
   // part in the checks.
   double outline_[4] = {0, 0, 0, 1};
   double instruments_[4] = {255, 255, 255, 1};
   double warning_[4] = {255, 0, 0, 1};
   // Like stroke_, it is not reset when draw clears the calls: a frame starts with the pen the
   // last one left.
   std::string colour_ = "none";
   float stroke_ = -1.0f;
};

// Out of line, so that every method is emitted and exported for the plug-in.
float RenderEngineUI::getAspectRatio()
{
   return aspect;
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
   // A copy of a colour has another address even with equal values and is recorded as "unknown",
   // which ExpectPen then reports.
   colour_ = color == outline_       ? "outline"
             : color == instruments_ ? "instruments"
             : color == warning_     ? "warning"
                                     : "unknown";
}
void RenderEngineUI::setStrokeSize(float size)
{
   stroke_ = size;
}
void RenderEngineUI::drawLine(float x1, float y1, float x2, float y2)
{
   const float x[2] = {x1, x2}, y[2] = {y1, y2};
   record(Op::Line, x, y, 2);
}
void RenderEngineUI::drawPolyLine(float* x, float* y, int count)
{
   record(Op::PolyLine, x, y, count);
}
void RenderEngineUI::fillPolygon(float* x, float* y, int count)
{
   record(Op::Fill, x, y, count);
}
unsigned int RenderEngineUI::getFontIdRegular()
{
   return kFont;
}
float RenderEngineUI::textHeight(unsigned int fontId)
{
   // Another font id measures 0, so text laid out with it misses the expected place.
   return fontId == kFont ? kTextHeight : 0;
}
float RenderEngineUI::textWidth(unsigned int fontId, const char* text)
{
   return fontId == kFont ? kCharWidth * strlen(text) : 0;
}
void RenderEngineUI::drawText(float x, float y, unsigned int fontId, const char* text)
{
   record(Op::Text, &x, &y, 1, fontId, text);
}
void RenderEngineUI::drawTextLeft(float x, float y, unsigned int fontId, const char* text)
{
   record(Op::TextLeft, &x, &y, 1, fontId, text);
}
void RenderEngineUI::record(Op op, const float* x, const float* y, int count, unsigned int font, const char* text)
{
   calls.push_back(
      {op, colour_, stroke_, std::vector<float>(x, x + count), std::vector<float>(y, y + count), font, text});
}

namespace {

// The plug-in as the OSD host sees it: a library loaded by path and its functions by name.
struct Plugin
{
   // Null until dlopen succeeds, which tells the owner whether there is something to close. The
   // function pointers below have no value before load and dangle after dlclose; there is no
   // destructor that closes the library.
   void* handle = nullptr;
   // decltype only takes the type from the header and never uses the function, so the test program
   // links without the plug-in.
   decltype(&::init) init;
   decltype(&::getName) getName;
   decltype(&::getVersion) getVersion;
   decltype(&::getUID) getUID;
   decltype(&::getPluginSettingsCount) getPluginSettingsCount;
   decltype(&::getPluginSettingName) getPluginSettingName;
   decltype(&::getPluginSettingType) getPluginSettingType;
   decltype(&::getPluginSettingMinValue) getPluginSettingMinValue;
   decltype(&::getPluginSettingMaxValue) getPluginSettingMaxValue;
   decltype(&::getPluginSettingDefaultValue) getPluginSettingDefaultValue;
   decltype(&::getPluginSettingOptionsCount) getPluginSettingOptionsCount;
   decltype(&::getPluginSettingOptionName) getPluginSettingOptionName;
   decltype(&::getDefaultWidth) getDefaultWidth;
   decltype(&::getDefaultHeight) getDefaultHeight;
   decltype(&::render) render;
   decltype(&::_rotate_point) rotate_point;
   decltype(&::_rotatePoints) rotatePoints;
   decltype(&::_show_value_centered) show_value_centered;

   // F is deduced from the field. A missing export is reported without stopping, so one run lists
   // all of them; f is then null.
   template <typename F> void find(F& f, const char* name)
   {
      void* p = dlsym(handle, name);
      if ( p == nullptr )
         ADD_FAILURE() << "missing export " << name;
      f = reinterpret_cast<F>(p);
   }

   // Every call resolved at load time, as a host that wants to fail early loads plug-ins.
   bool load(const char* path)
   {
      // If this program does not export an engine method that the plug-in needs, dlopen returns
      // null here. RTLD_LOCAL keeps broad names such as init and render out of the symbol lookup
      // of libraries loaded later.
      handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      if ( handle == nullptr )
      {
         ADD_FAILURE() << dlerror();
         return false;
      }
      find(init, "init");
      find(getName, "getName");
      find(getVersion, "getVersion");
      find(getUID, "getUID");
      find(getPluginSettingsCount, "getPluginSettingsCount");
      find(getPluginSettingName, "getPluginSettingName");
      find(getPluginSettingType, "getPluginSettingType");
      find(getPluginSettingMinValue, "getPluginSettingMinValue");
      find(getPluginSettingMaxValue, "getPluginSettingMaxValue");
      find(getPluginSettingDefaultValue, "getPluginSettingDefaultValue");
      find(getPluginSettingOptionsCount, "getPluginSettingOptionsCount");
      find(getPluginSettingOptionName, "getPluginSettingOptionName");
      find(getDefaultWidth, "getDefaultWidth");
      find(getDefaultHeight, "getDefaultHeight");
      find(render, "render");
      find(rotate_point, "_rotate_point");
      find(rotatePoints, "_rotatePoints");
      find(show_value_centered, "_show_value_centered");
      // HasFailure looks at the whole current test, so a failure from before load also makes it
      // return false.
      return !::testing::Test::HasFailure();
   }
};

// The host's records: packed, fields at fixed byte offsets, unaligned.
struct Records
{
   // Zeros mean a level vehicle without an angle limit. The last field used ends at byte 156 here
   // and at byte 48 in settings.
   unsigned char vehicle[160] = {};
   unsigned char settings[64] = {};
   // Spacing 0 selects a mark every 5 degrees. The widths must stay equal to kLineWidth and
   // kOutlineWidth below, which the checks use.
   Records() { gradations(1).spacing(0).widths(2.5f, 4.0f); }
   // Degrees; the bank is drawn with the opposite sign, so roll 30 shows as -30.
   Records& roll(float v) { return put(vehicle, 69, v); }
   Records& pitch(float v) { return put(vehicle, 73, v); }
   Records& limit(int v) { return put(vehicle, 152, v); }
   Records& gradations(int v) { return put(settings, 0, v); }
   Records& spacing(int v) { return put(settings, 4, v); }
   Records& widths(float line, float outline)
   {
      put(settings, 40, line);
      return put(settings, 44, outline);
   }
   // The type of v decides how many bytes are written, so callers must pass exactly the field's
   // type: an int for a float field would store the wrong bit pattern.
   template <typename T> Records& put(unsigned char* record, int offset, T v)
   {
      memcpy(record + offset, &v, sizeof(v));
      return *this;
   }
};

constexpr float kLineWidth = 2.5f, kOutlineWidth = 4.0f;
// Far below the smallest distance to tell apart: in the tiny rectangle marks 5 degrees apart still
// lie 5 * 0.02 / 45 = 0.0022 from each other.
constexpr float kTol = 1e-5f;

// The element's rectangle used by most cases and what follows from the host's text metrics.
struct Rect
{
   // With 16:9 this gives centre (0.25, 0.5), s = 0.06, M = 0.24 and k = 0.56 / 45 = 0.01244.
   float x = 0.1f, y = 0.2f, w = 0.3f, h = 0.6f;
};

struct Geometry
{
   // Centre, symbol size, text line height, horizontal unit of the marks, height of one degree.
   // The order matters, since geometry fills the struct by position.
   float cx, cy, s, th, M, k, aspect;
   int b, p;
   // A ladder point turned by b degrees about the centre, x corrected for the aspect ratio.
   void turn(double x, double y, float* xo, float* yo) const
   {
      const double t = b * M_PI / 180.0;
      // Screen widths are brought to the scale of heights before turning and back afterwards;
      // without this a turned ladder would be skewed on a screen that is not square. As y grows
      // downwards, a positive b turns clockwise.
      const double dx = (x - cx) * aspect, dy = y - cy;
      *xo = cx + (dx * cos(t) - dy * sin(t)) / aspect;
      *yo = cy + dx * sin(t) + dy * cos(t);
   }
   // The drawn pitch lies on the centre and greater angles above it: with p = 0 and k = 0.01244,
   // angle 10 is at 0.5 - 0.1244 = 0.3756.
   float height(int angle) const { return cy - (angle - p) * k; }
};

Geometry geometry(const Rect& r, float aspect, int b, int p)
{
   const float th = RenderEngineUI::kTextHeight, w00 = 2 * RenderEngineUI::kCharWidth;
   Geometry g{r.x + r.w / 2, r.y + r.h / 2, r.w * 0.2f, th, 0, 0, aspect, b, p};
   // Half the free height less two widths of a two-digit number: 0.28 - 0.04 = 0.24 for the
   // default rectangle. The floor keeps it positive when the rectangle is lower than a text line.
   g.M = fmaxf((r.h - th) / 2 - 2 * w00, 0.02f);
   // 45 degrees fill the height left beside one text line, so marks up to 20 degrees off the pitch
   // stay inside an unturned rectangle.
   g.k = fmaxf(r.h - th, 0.02f) / 45;
   return g;
}

// One angle of the ladder as drawn: its texts, then its lines.
struct LadderItem
{
   std::vector<Call> texts, lines;
   // The angle is read back from the first label. An item without labels counts as the horizon,
   // which fits because with gradations off no other item is drawn.
   int angle() const { return texts.empty() ? 0 : atoi(texts[0].text.c_str()); }
};

// Drawing order of a frame: symbol (4 calls), bank number (2), then the ladder items.
std::vector<LadderItem> ladder(const std::vector<Call>& calls)
{
   std::vector<LadderItem> items;
   // A frame with six calls or fewer yields no items.
   for ( size_t i = 6; i < calls.size(); )
   {
      LadderItem item;
      // A text after a line opens the next item, so items without texts that follow each other
      // would run together into one.
      while ( i < calls.size() && (calls[i].op == Op::Text || calls[i].op == Op::TextLeft) )
         item.texts.push_back(calls[i++]);
      while ( i < calls.size() && calls[i].op == Op::Line )
         item.lines.push_back(calls[i++]);
      // Nothing was consumed, so i would stay where it is and the loop would never end without the
      // break.
      if ( item.texts.empty() && item.lines.empty() )
      {
         ADD_FAILURE() << "unexpected call " << static_cast<int>(calls[i].op) << " at " << i;
         break;
      }
      items.push_back(item);
   }
   return items;
}

void ExpectAt(const Call& c, size_t i, float x, float y)
{
   // The assertion leaves only this helper, before the vertex is read; the calling test goes on.
   ASSERT_GT(c.x.size(), i);
   EXPECT_NEAR(c.x[i], x, kTol) << c.text;
   EXPECT_NEAR(c.y[i], y, kTol) << c.text;
}

void ExpectPen(const Call& c, const char* colour, float stroke)
{
   EXPECT_EQ(c.colour, colour) << c.text;
   // Compared exactly, because the width should pass from the record to the engine without
   // arithmetic.
   EXPECT_EQ(c.stroke, stroke) << c.text;
}

// Labels: outline pass left and right, then the colour pass; upright, centred on the turned
// point's height; a mark's labels sit 0.4 M out, the horizon's 0.5 M.
void ExpectLabels(const LadderItem& item, const Geometry& g, const char* colour)
{
   ASSERT_EQ(item.texts.size(), 4u);
   const int a = item.angle();
   const double half = a == 0 ? 0.5 : 0.4;
   float xl, yl, xr, yr;
   // The labels stand 0.006 beyond the line's ends, and this point is turned with the ladder.
   // Level, in the default rectangle, the left label of 10 is expected at x = 0.25 - 0.4 * 0.24 -
   // 0.006 = 0.148.
   g.turn(g.cx - half * g.M - 0.006, g.height(a), &xl, &yl);
   g.turn(g.cx + half * g.M + 0.006, g.height(a), &xr, &yr);
   const Op ops[4] = {Op::TextLeft, Op::Text, Op::TextLeft, Op::Text};
   for ( int i = 0; i < 4; i++ )
   {
      const Call& c = item.texts[i];
      EXPECT_EQ(c.op, ops[i]);
      EXPECT_EQ(c.text, std::to_string(a));
      EXPECT_EQ(c.font, RenderEngineUI::kFont);
      if ( i < 2 )
         ExpectPen(c, "outline", kOutlineWidth);
      else
         ExpectPen(c, colour, 0.0f);
      // Odd calls are the right-hand labels. The y given to the engine is half a text line above
      // the turned point, 0.02 here.
      ExpectAt(c, 0, i % 2 ? xr : xl, (i % 2 ? yr : yl) - g.th / 2);
   }
}

// from and to are signed distances from the centre in units of M. The order of the ends counts:
// -0.4 to -0.2 must start at x = 0.154 and end at 0.202 in the default level rectangle.
void ExpectLine(const Call& c, const Geometry& g, int angle, double from, double to)
{
   float x1, y1, x2, y2;
   g.turn(g.cx + from * g.M, g.height(angle), &x1, &y1);
   g.turn(g.cx + to * g.M, g.height(angle), &x2, &y2);
   ExpectAt(c, 0, x1, y1);
   ExpectAt(c, 1, x2, y2);
}

// A pitch mark: two short lines in the colour pass only; the horizon: one line, outlined.
void ExpectLines(const LadderItem& item, const Geometry& g, const char* colour)
{
   const int a = item.angle();
   // Two lines in either case, but for the horizon they are two passes over one line and for a
   // mark its left and right halves.
   ASSERT_EQ(item.lines.size(), 2u) << a;
   if ( a == 0 )
   {
      // The horizon ignores the colour argument: it stays in the instruments colour when marks
      // warn.
      ExpectPen(item.lines[0], "outline", kOutlineWidth);
      ExpectPen(item.lines[1], "instruments", kLineWidth);
      for ( const Call& c : item.lines )
         ExpectLine(c, g, 0, -0.5, 0.5);
   }
   else
   {
      for ( const Call& c : item.lines )
         ExpectPen(c, colour, kLineWidth);
      ExpectLine(item.lines[0], g, a, -0.4, -0.2);
      ExpectLine(item.lines[1], g, a, 0.2, 0.4);
   }
}

// The fixed symbol and the bank number under it, each outlined and then in its colour.
void ExpectSymbolAndBank(const std::vector<Call>& calls, const Geometry& g, const char* colour)
{
   ASSERT_GE(calls.size(), 6u);
   const Op ops[4] = {Op::PolyLine, Op::Fill, Op::PolyLine, Op::Fill};
   for ( int i = 0; i < 4; i++ )
   {
      EXPECT_EQ(calls[i].op, ops[i]);
      if ( i < 2 )
         ExpectPen(calls[i], "outline", kOutlineWidth);
      else
         ExpectPen(calls[i], colour, 0.0f);
      // A triangle with its tip up, 0.1 s below the centre, and its base at 0.5 s. The points are
      // not turned, so the symbol stays still while the ladder banks around it.
      ASSERT_EQ(calls[i].x.size(), 3u);
      ExpectAt(calls[i], 0, g.cx - 0.2f * g.s, g.cy + 0.5f * g.s);
      ExpectAt(calls[i], 1, g.cx + 0.2f * g.s, g.cy + 0.5f * g.s);
      ExpectAt(calls[i], 2, g.cx, g.cy + 0.1f * g.s);
   }
   const std::string bank = std::to_string(g.b);
   for ( int i = 4; i < 6; i++ )
   {
      EXPECT_EQ(calls[i].op, Op::Text);
      EXPECT_EQ(calls[i].text, bank);
      // Centred by half the width of the text: "-30" starts 0.015 left of the centre.
      ExpectAt(calls[i], 0, g.cx - RenderEngineUI::kCharWidth * bank.size() / 2, g.cy + 0.7f * g.s);
   }
   ExpectPen(calls[4], "outline", kOutlineWidth);
   ExpectPen(calls[5], "instruments", 0.0f);
}

class PluginHost : public ::testing::Test
{
protected:
   void SetUp() override
   {
      // A fatal failure here skips the test body, but TearDown still runs, so it has to cope with
      // a library that never loaded.
      ASSERT_TRUE(plugin.load(AHI_PLUGIN_PATH));
      plugin.init(&engine);
   }
   void TearDown() override
   {
      if ( plugin.handle )
         dlclose(plugin.handle);
   }
   // Returns the engine's own list, not a copy: the next draw empties it under a reference still
   // held.
   const std::vector<Call>& draw(const Records& r, const Rect& rect = Rect())
   {
      engine.calls.clear();
      plugin.render(r.vehicle, r.settings, rect.x, rect.y, rect.w, rect.h);
      return engine.calls;
   }
   std::vector<int> angles(const std::vector<Call>& calls)
   {
      std::vector<int> a;
      for ( const LadderItem& item : ladder(calls) )
         a.push_back(item.angle());
      return a;
   }
   RenderEngineUI engine;
   Plugin plugin;
};

TEST_F(PluginHost, IdentityAndSettingsDescriptions)
{
   EXPECT_STREQ(plugin.getName(), "AHI Zarn Plugin");
   EXPECT_EQ(plugin.getVersion(), 1);
   EXPECT_STREQ(plugin.getUID(), "342AST-23432Q-WE19J");
   EXPECT_EQ(plugin.getPluginSettingsCount(), 2);

   struct Setting
   {
      // A null name marks an index outside the settings, for which the plug-in must answer null,
      // type 2, default 0 and no options. The range 0 to 10 is the same for every index tried.
      int index;
      const char* name;
      int type, defaultValue, options;
   } const settings[] = {
      {0, "Show Gradations", 1, 1, 0},
      {1, "Gradations Spacing", 3, 0, 4},
      {2, nullptr, 2, 0, 0},
      {-1, nullptr, 2, 0, 0},
   };
   for ( const Setting& s : settings )
   {
      SCOPED_TRACE(s.index);
      if ( s.name )
         EXPECT_STREQ(plugin.getPluginSettingName(s.index), s.name);
      else
         EXPECT_EQ(plugin.getPluginSettingName(s.index), nullptr);
      EXPECT_EQ(plugin.getPluginSettingType(s.index), s.type);
      EXPECT_EQ(plugin.getPluginSettingMinValue(s.index), 0);
      EXPECT_EQ(plugin.getPluginSettingMaxValue(s.index), 10);
      EXPECT_EQ(plugin.getPluginSettingDefaultValue(s.index), s.defaultValue);
      EXPECT_EQ(plugin.getPluginSettingOptionsCount(s.index), s.options);
   }

   // The position in this list is the value stored as spacing in the record, so 1 means 10
   // degrees.
   const char* spacing[] = {"5", "10", "15", "20"};
   for ( int o = 0; o < 4; o++ )
      EXPECT_STREQ(plugin.getPluginSettingOptionName(1, o), spacing[o]);
   EXPECT_EQ(plugin.getPluginSettingOptionName(1, 4), nullptr);
   EXPECT_EQ(plugin.getPluginSettingOptionName(1, -1), nullptr);
   EXPECT_EQ(plugin.getPluginSettingOptionName(0, 0), nullptr);
   EXPECT_EQ(plugin.getPluginSettingOptionName(2, 0), nullptr);
}

TEST_F(PluginHost, DefaultSizeIsSquareOnScreen)
{
   // The height divided by the aspect ratio: 0.3 * 9 / 16 = 0.16875. The 4:3 value below shows
   // that the ratio is asked for again after init.
   EXPECT_FLOAT_EQ(plugin.getDefaultWidth(), 0.16875f);
   EXPECT_FLOAT_EQ(plugin.getDefaultHeight(), 0.3f);
   engine.aspect = 4.0f / 3.0f;
   EXPECT_FLOAT_EQ(plugin.getDefaultWidth(), 0.225f);
}

// A fresh copy of the library, loaded by path before any init, draws nothing.
TEST(PluginLoad, NothingDrawnBeforeInit)
{
   // dlopen returns an already loaded library, with its globals as they are, when the same file is
   // still open. A copy is a different file and brings its own globals. The 3 below is the length
   // of ".so", which mkstemps must leave in place.
   char path[] = "/tmp/zarn_ahi_copy_XXXXXX.so";
   const int fd = mkstemps(path, 3);
   ASSERT_GE(fd, 0);
   close(fd);
   {
      // The inner block closes the output stream, and so flushes it, before the library is loaded
      // from the path.
      std::ifstream in(AHI_PLUGIN_PATH, std::ios::binary);
      std::ofstream out(path, std::ios::binary);
      out << in.rdbuf();
   }
   Plugin plugin;
   const bool loaded = plugin.load(path);
   // Removed before the assertion, so no copy stays behind when loading fails; a library already
   // mapped keeps working without its name.
   unlink(path);
   ASSERT_TRUE(loaded);
   RenderEngineUI engine;
   Records r;
   plugin.render(r.vehicle, r.settings, 0.1f, 0.1f, 0.3f, 0.3f);
   EXPECT_TRUE(engine.calls.empty());
   EXPECT_FLOAT_EQ(plugin.getDefaultWidth(), 0.3f); // no engine yet: square pixels, no crash
   plugin.init(&engine);
   plugin.render(r.vehicle, r.settings, 0.1f, 0.1f, 0.3f, 0.3f);
   EXPECT_FALSE(engine.calls.empty());
   dlclose(plugin.handle);
}

TEST_F(PluginHost, MissingRecordsDrawNothing)
{
   Records r;
   plugin.render(nullptr, r.settings, 0.1f, 0.1f, 0.3f, 0.3f);
   plugin.render(r.vehicle, nullptr, 0.1f, 0.1f, 0.3f, 0.3f);
   EXPECT_TRUE(engine.calls.empty());
}

struct LadderCase
{
   const char* name;
   float roll, pitch;
   int gradations, spacing;
   int b, p;                // bank and pitch as drawn
   std::vector<int> angles; // ladder items in drawing order (0 is the horizon)
};

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the case.
void PrintTo(const LadderCase& c, std::ostream* os)
{
   *os << c.name;
}

class PluginLadder : public PluginHost, public ::testing::WithParamInterface<LadderCase>
{};

TEST_P(PluginLadder, DrawsSymbolBankAndTurnedLadder)
{
   const LadderCase& c = GetParam();
   const std::vector<Call>& calls =
      draw(Records().roll(c.roll).pitch(c.pitch).gradations(c.gradations).spacing(c.spacing));
   // Bank and pitch come from the case, not from the input angles, so sign and rounding of the
   // plug-in are checked too.
   const Geometry g = geometry(Rect(), engine.aspect, c.b, c.p);
   ExpectSymbolAndBank(calls, g, "instruments");
   EXPECT_EQ(angles(calls), c.angles);
   for ( const LadderItem& item : ladder(calls) )
   {
      SCOPED_TRACE(item.angle());
      if ( c.gradations )
         ExpectLabels(item, g, "instruments");
      else
         EXPECT_TRUE(item.texts.empty());
      ExpectLines(item, g, "instruments");
   }
   for ( const Call& call : calls )
      EXPECT_NE(call.colour, "warning"); // no angle limit set
}

const std::vector<int> kEvery5 = {-20, -15, -10, -5, 0, 5, 10, 15, 20};

INSTANTIATE_TEST_SUITE_P(
   Plugin, PluginLadder,
   ::testing::Values(LadderCase{"Level", 0, 0, 1, 0, 0, 0, kEvery5},
                     LadderCase{"RollRight30", 30, 0, 1, 0, -30, 0, kEvery5},
                     LadderCase{"RollLeft45Truncated", -45.7f, 0, 1, 0, 45, 0, kEvery5},
                     LadderCase{"Pitch10_9", 0, 10.9f, 1, 0, 0, 10, {-10, -5, 0, 5, 10, 15, 20, 25, 30}},
                     LadderCase{"PitchDown10", 0, -10, 1, 0, 0, -10, {-30, -25, -20, -15, -10, -5, 0, 5, 10}},
                     LadderCase{"BankAndPitch", 20, -7.5f, 1, 1, -20, -7, {-20, -10, 0, 10}},
                     LadderCase{"Both180", 180, 180, 1, 0, 0, 0, kEvery5},
                     LadderCase{"Both179Negative", -179.5f, -179.9f, 1, 0, 0, 0, kEvery5},
                     LadderCase{"Roll180Only", 180, 10, 1, 3, -180, 10, {0, 20}},
                     LadderCase{"Spacing10", 0, 0, 1, 1, 0, 0, {-20, -10, 0, 10, 20}},
                     LadderCase{"Spacing15", 0, 0, 1, 2, 0, 0, {-15, 0, 15}},
                     LadderCase{"Spacing20", 0, 0, 1, 3, 0, 0, {-20, 0, 20}},
                     LadderCase{"Spacing15Pitch30NoHorizon", 0, 30, 1, 2, 0, 30, {15, 30, 45}},
                     LadderCase{"UnknownSpacingAsEvery5", 0, 0, 1, 9, 0, 0, kEvery5},
                     LadderCase{"GradationsOff", 10, 0, 0, 0, -10, 0, {0}},
                     LadderCase{"GradationsOffPitch30", 0, 30, 0, 0, 0, 30, {0}},
                     LadderCase{"NaNAnglesLevel", NAN, NAN, 1, 0, 0, 0, kEvery5}),
   [](const ::testing::TestParamInfo<LadderCase>& info) { return info.param.name; });

struct WarningCase
{
   const char* name;
   int limit;
   float roll;
   const char* symbol;        // colour of the symbol's second pass
   std::vector<int> warnings; // marks in the warning colour
};

void PrintTo(const WarningCase& c, std::ostream* os)
{
   *os << c.name;
}

class PluginWarning : public PluginHost, public ::testing::WithParamInterface<WarningCase>
{};

TEST_P(PluginWarning, MarksAndSymbolAtTheLimitTurnToWarningColour)
{
   const WarningCase& c = GetParam();
   const std::vector<Call>& calls = draw(Records().limit(c.limit).roll(c.roll));
   // The cast cuts towards zero as the drawn bank does: roll 9.9 gives -9.
   const Geometry g = geometry(Rect(), engine.aspect, static_cast<int>(-c.roll), 0);
   ExpectSymbolAndBank(calls, g, c.symbol); // the bank number never warns
   std::vector<int> warned;
   for ( const LadderItem& item : ladder(calls) )
   {
      SCOPED_TRACE(item.angle());
      // One label of the colour pass decides whether the mark warns; the two checks below then
      // hold its other labels and its lines to the same colour.
      const bool warn = item.angle() != 0 && !item.texts.empty() && item.texts[3].colour == "warning";
      if ( warn )
         warned.push_back(item.angle());
      ExpectLabels(item, g, warn ? "warning" : "instruments");
      ExpectLines(item, g, warn ? "warning" : "instruments");
   }
   EXPECT_EQ(warned, c.warnings);
}

// A mark warns when its own angle is at or beyond the limit on either side, whatever the roll:
// limit 20 gives -20 and 20. The symbol follows the roll: 9.9 stays below limit 10, while 10 and
// -10 reach it. Limit 2 still works; 1, 0 and -5 switch the warning off.
INSTANTIATE_TEST_SUITE_P(
   Plugin, PluginWarning,
   ::testing::Values(WarningCase{"Limit10Level", 10, 0, "instruments", {-20, -15, -10, 10, 15, 20}},
                     WarningCase{"Limit10Roll9_9", 10, 9.9f, "instruments", {-20, -15, -10, 10, 15, 20}},
                     WarningCase{"Limit10Roll10", 10, 10, "warning", {-20, -15, -10, 10, 15, 20}},
                     WarningCase{"Limit10RollMinus10", 10, -10, "warning", {-20, -15, -10, 10, 15, 20}},
                     WarningCase{"Limit20", 20, 0, "instruments", {-20, 20}},
                     WarningCase{"Limit2", 2, 3, "warning", {-20, -15, -10, -5, 5, 10, 15, 20}},
                     WarningCase{"Limit1Off", 1, 90, "instruments", {}},
                     WarningCase{"Limit0Off", 0, 90, "instruments", {}},
                     WarningCase{"NegativeOff", -5, 90, "instruments", {}}),
   [](const ::testing::TestParamInfo<WarningCase>& info) { return info.param.name; });

// A rectangle smaller than a text line: span and line length stay at 0.02.
TEST_F(PluginHost, TinyRectangleKeepsMinimumSizes)
{
   // Height 0.01 less the text line of 0.04 is negative, so both floors of geometry apply. The two
   // assertions make sure of that before the positions are compared.
   Rect tiny;
   tiny.w = 0.01f;
   tiny.h = 0.01f;
   const std::vector<Call>& calls = draw(Records().pitch(5), tiny);
   Geometry g = geometry(tiny, engine.aspect, 0, 5);
   ASSERT_FLOAT_EQ(g.M, 0.02f);
   ASSERT_FLOAT_EQ(g.k, 0.02f / 45);
   ExpectSymbolAndBank(calls, g, "instruments");
   EXPECT_EQ(angles(calls), (std::vector<int>{-15, -10, -5, 0, 5, 10, 15, 20, 25}));
   for ( const LadderItem& item : ladder(calls) )
   {
      SCOPED_TRACE(item.angle());
      ExpectLabels(item, g, "instruments");
      ExpectLines(item, g, "instruments");
   }
}

// The fields are read at their byte offsets, unaligned, and the stroke widths from the record.
TEST_F(PluginHost, StrokeWidthsComeFromTheSettingsRecord)
{
   // Widths other than the usual 2.5 and 4, so values built into the plug-in would show. With
   // gradations off the frame is six symbol and bank calls plus the horizon's outline and line,
   // eight in all.
   const std::vector<Call>& calls = draw(Records().widths(1.25f, 3.5f).gradations(0));
   ASSERT_EQ(calls.size(), 8u);
   EXPECT_EQ(calls[0].stroke, 3.5f);
   EXPECT_EQ(calls[6].stroke, 3.5f);
   EXPECT_EQ(calls[7].stroke, 1.25f);
}

TEST_F(PluginHost, RotatePointCorrectsForAspectRatio)
{
   engine.aspect = 2.0f;
   float x = -1, y = -1;
   // A quarter turn of a point 0.1 right of the centre: 0.2 in true distance, so 0.2 below.
   plugin.rotate_point(&x, &y, 0.6f, 0.5f, 0.5f, 0.5f, 90.0f);
   EXPECT_NEAR(x, 0.5f, 1e-5f);
   EXPECT_NEAR(y, 0.7f, 1e-5f);
   // The reverse case: 0.1 below the centre turns to 0.1 left in true distance, which is 0.1 / 2 =
   // 0.05 in screen width.
   plugin.rotate_point(&x, &y, 0.5f, 0.6f, 0.5f, 0.5f, 90.0f);
   EXPECT_NEAR(x, 0.45f, 1e-5f);
   EXPECT_NEAR(y, 0.5f, 1e-5f);
   // A null output leaves the other untouched.
   x = y = -1;
   plugin.rotate_point(nullptr, &y, 0.6f, 0.5f, 0.5f, 0.5f, 90.0f);
   plugin.rotate_point(&x, nullptr, 0.6f, 0.5f, 0.5f, 0.5f, 90.0f);
   EXPECT_EQ(x, -1);
   EXPECT_EQ(y, -1);
}

TEST_F(PluginHost, RotatePointsTurnsScaledOffsetsInPlace)
{
   engine.aspect = 2.0f;
   float xs[2] = {1, 0}, ys[2] = {0, 1};
   // Inputs are offsets from the centre in units of the last argument, outputs are screen
   // positions. The offsets are true distances already: (1, 0) lands 0.1 below, not 0.2 as in
   // rotate_point, and (0, 1) lands 0.1 / 2 = 0.05 to the left.
   plugin.rotatePoints(xs, ys, 2, 90.0f, 0.5f, 0.5f, 0.1f);
   EXPECT_NEAR(xs[0], 0.5f, 1e-6f);
   EXPECT_NEAR(ys[0], 0.6f, 1e-6f);
   EXPECT_NEAR(xs[1], 0.45f, 1e-6f);
   EXPECT_NEAR(ys[1], 0.5f, 1e-6f);
}

TEST_F(PluginHost, ShowValueCenteredDrawsHalfItsWidthLeft)
{
   // Returns the text's full width, 0.03, and starts drawing at 0.5 - 0.015 = 0.485 with y
   // unchanged.
   EXPECT_FLOAT_EQ(plugin.show_value_centered("-30", RenderEngineUI::kFont, 0.5f, 0.4f), 0.03f);
   ASSERT_EQ(engine.calls.size(), 1u);
   EXPECT_EQ(engine.calls[0].op, Op::Text);
   EXPECT_EQ(engine.calls[0].text, "-30");
   ExpectAt(engine.calls[0], 0, 0.485f, 0.4f);
}

} // namespace
