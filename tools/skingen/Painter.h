#pragma once

#include <string>

#include <cairo.h>

namespace skingen {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

struct Colour {
    double r = 0;
    double g = 0;
    double b = 0;
};

// The palette: a calm light scheme with one accent colour. Names are what the layout's
// color= options use.
[[nodiscard]] bool PaletteColour(const std::string& name, Colour& out);
[[nodiscard]] Colour Palette(const std::string& name);
// "#RRGGBB" of a palette colour, as skin attributes give colours.
[[nodiscard]] std::string PaletteHex(const std::string& name);

enum class Align { Left, Centre, Right };

struct TextStyle {
    double sizePx = 10;
    bool bold = false;
    Colour colour;
    Align align = Align::Centre;
};

enum class ButtonState { Rest, Over, Down, Selected, SelectedOver, SelectedDown };

struct ButtonLook {
    std::string label;
    std::string style; // "", "big", "pad", "flat", "title"
    std::string icon; // "", "play", "rew", "ffwd", "rec", "minus", "plus", "close", "min"
    double fontPx = 0; // 0: the style's size
    bool drawLabel = true;
};

enum class KnobArc { FromMinimum, FromCentre, FromMaximum };

// Drawing primitives; every one draws inside its rectangle only.
void FillBackground(cairo_t* cr, Rect r);
void DrawPanel(cairo_t* cr, Rect r, const std::string& title);
void DrawDisplayBox(cairo_t* cr, Rect r);
void DrawLine(cairo_t* cr, int x0, int y0, int x1, int y1, const Colour& colour);
void DrawText(cairo_t* cr, Rect r, const std::string& text, const TextStyle& style);
void DrawButton(cairo_t* cr, Rect r, const ButtonLook& look, ButtonState state);
// A fader's track without its handle, with a scale of marks unless marks is false; centre
// marks the middle.
void DrawFaderTrack(cairo_t* cr, Rect r, bool centre, bool marks = true);
void DrawFaderHandle(cairo_t* cr, Rect r, bool vertical, bool hover);
// A knob showing a position from 0 (minimum) to 1 (maximum) over a 270 degree sweep.
void DrawKnob(cairo_t* cr, Rect r, double position, KnobArc arc);
void DrawMeterSlot(cairo_t* cr, Rect r);
void DrawWaveBackground(cairo_t* cr, Rect r);
void DrawDropBadge(cairo_t* cr, Rect r, const std::string& label);
void DrawSearchField(cairo_t* cr, Rect r);
void DrawListArea(cairo_t* cr, Rect r, bool header);
// The browser's icons, each size by size: global view, database, playlists, playlist,
// explorer, drive, folder, desktop, documents.
void DrawBrowserIcons(cairo_t* cr, Rect r, int size);
inline constexpr int kBrowserIconCount = 9;

} // namespace skingen
