/*
 * Paints every piece of the skin with cairo: a fixed table of named colours, drawing helpers for
 * rounded shapes, icons and triangles, and one public drawing routine for each kind of control or
 * window decoration. Colour names resolve through Colours(), then FromHex turns "#RRGGBB" into
 * cairo's 0..1 channels. Unknown names come back as magenta, so a mistyped name shows up in the
 * picture instead of failing. Each routine sets its own source colour and line width before
 * drawing. DrawText relies on Clip having saved the cairo state, which it restores itself, so the
 * clip never reaches later drawing.
 */
#include "tools/skingen/Painter.h"

#include <cmath>
#include <map>

namespace skingen {

namespace {

// Used for every arc angle; cairo measures angles in radians, clockwise from the positive x axis,
// because y grows downward.
constexpr double kPi = 3.14159265358979323846;
constexpr const char* kFace = "DejaVu Sans";

// Built once on first call and shared by PaletteColour and PaletteHex, so both always agree on the
// same name-to-hex table.
const std::map<std::string, std::string>& Colours()
{
    static const std::map<std::string, std::string> colours = {
        {"window", "#E8ECF1"}, // background behind the panels
        {"panel", "#FFFFFF"}, // panel face
        {"border", "#D3DAE3"}, // panel and control outlines
        {"text", "#1E2732"}, // main text
        {"muted", "#6A7686"}, // captions
        {"accent", "#2F7BE0"}, // the one accent colour
        {"accentdark", "#1F63C0"}, // pressed accent
        {"accentlight", "#5B98EA"}, // accent under the pointer
        {"accenttint", "#E6EFFC"}, // faint accent wash
        {"button", "#F5F7FA"}, // button face
        {"buttonover", "#FFFFFF"},
        {"buttondown", "#DCE3EC"},
        {"buttonborder", "#C6CFDA"},
        {"display", "#F3F5F8"}, // display boxes
        {"groove", "#C9D1DB"}, // fader grooves and knob rings
        {"white", "#FFFFFF"},
        {"meterlow", "#2FA86B"},
        {"metermid", "#E9A92B"},
        {"meterhigh", "#E0474C"},
        {"wave", "#2F7BE0"},
        {"cue", "#E4632B"},
        {"loop", "#2FA86B"},
        {"cursor", "#1E2732"},
        {"grid", "#E4E8EE"},
        {"selection", "#D6E5FA"},
        {"loaded", "#8A96A6"},
        {"next", "#E4632B"},
    };
    return colours;
}

// Reads the pairs of hex digits after the leading '#'. For example "#80FF00" gives 128/255 ≈
// 0.502, 1.0 and 0.0. A character that is not a hex digit counts as 0.
Colour FromHex(const std::string& hex)
{
    auto digit = [&](std::size_t i) {
        char c = hex[i];
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return 0;
    };
    auto channel = [&](std::size_t i) { return (digit(i) * 16 + digit(i + 1)) / 255.0; };
    return {channel(1), channel(3), channel(5)};
}

void SetColour(cairo_t* cr, const Colour& c)
{
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Goes through Palette, so an unknown name paints magenta instead of keeping the previous source
// colour.
void SetColour(cairo_t* cr, const char* name)
{
    SetColour(cr, Palette(name));
}

// A rounded rectangle path whose outline falls on pixel centres (x + 0.5).
void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double radius)
{
    // Keeps the corners from overlapping. For a 20×8 rectangle with radius 6, the radius becomes
    // 4, so the short sides turn into full half circles.
    radius = std::min(radius, std::min(w, h) / 2);
    // A new sub-path stops the first arc from being joined by a straight line to whatever point
    // the path was left at.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -kPi / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, kPi / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, kPi / 2, kPi);
    cairo_arc(cr, x + radius, y + radius, radius, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Insets by half a pixel and shrinks by one, so the 1-pixel stroke lies on the outermost pixel row
// and column of r and never spills outside it.
void FillStrokeRounded(cairo_t* cr, Rect r, double radius, const Colour& fill, const Colour& stroke)
{
    RoundedPath(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1, radius);
    SetColour(cr, fill);
    // The path is kept after filling so the outline can be stroked along the same shape.
    cairo_fill_preserve(cr);
    SetColour(cr, stroke);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Saves the cairo state before clipping. Every caller must call cairo_restore once it is done, or
// the clip and all later state changes stay in force.
void Clip(cairo_t* cr, Rect r)
{
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
}

// Draws a filled triangle whose flat side is at x and whose point is at x + 0.86·size. 0.86 is
// close to √3/2, so the triangle is nearly equilateral. When right is false the point is at x and
// the flat side on the right.
void Triangle(cairo_t* cr, double x, double y, double size, bool right)
{
    if (right) {
        cairo_move_to(cr, x, y - size / 2);
        cairo_line_to(cr, x + size * 0.86, y);
        cairo_line_to(cr, x, y + size / 2);
    } else {
        cairo_move_to(cr, x + size * 0.86, y - size / 2);
        cairo_line_to(cr, x, y);
        cairo_line_to(cr, x + size * 0.86, y + size / 2);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Vector icons for the transport buttons, centred in r, in the current colour.
void DrawIcon(cairo_t* cr, Rect r, const std::string& icon, const Colour& colour, bool pressed)
{
    // A pressed button moves its icon one pixel down and to the right, matching the label shift in
    // DrawButton.
    double cx = r.x + r.w / 2.0 + (pressed ? 1 : 0);
    double cy = r.y + r.h / 2.0 + (pressed ? 1 : 0);
    // The icon's scale is 42% of the smaller side. A 24×20 rectangle gives s = 8.4.
    double s = std::min(r.w, r.h) * 0.42;
    SetColour(cr, colour);
    if (icon == "play") {
        // Draws a right-pointing triangle followed by two bars side by side, in a single icon.
        Triangle(cr, cx - s * 0.85, cy, s, true);
        cairo_rectangle(cr, cx + s * 0.25, cy - s / 2, s * 0.22, s);
        cairo_rectangle(cr, cx + s * 0.6, cy - s / 2, s * 0.22, s);
        cairo_fill(cr);
    } else if (icon == "rew" || icon == "ffwd") {
        bool right = icon == "ffwd";
        double t = s * 0.8;
        // The first triangle starts one triangle-width left of centre, so the two triangles touch
        // at cx.
        Triangle(cr, cx - t * 0.86, cy, t, right);
        Triangle(cr, cx, cy, t, right);
    } else if (icon == "rec") {
        cairo_arc(cr, cx, cy, s * 0.38, 0, 2 * kPi);
        cairo_fill(cr);
    } else if (icon == "minus" || icon == "plus" || icon == "min") {
        double y = icon == "min" ? cy + s * 0.3 : cy;
        // Bars are snapped to whole pixels and are 2 pixels thick so they render crisp. The "min"
        // bar sits 0.3·s below the centre.
        cairo_rectangle(cr, std::round(cx - s * 0.45), std::round(y - 1), std::round(s * 0.9), 2);
        if (icon == "plus")
            cairo_rectangle(cr, std::round(cx - 1), std::round(cy - s * 0.45), 2, std::round(s * 0.9));
        cairo_fill(cr);
    } else if (icon == "close") {
        // This line width stays set after the icon is drawn; later routines that stroke set their
        // own width first.
        cairo_set_line_width(cr, 1.6);
        cairo_move_to(cr, cx - s * 0.4, cy - s * 0.4);
        cairo_line_to(cr, cx + s * 0.4, cy + s * 0.4);
        cairo_move_to(cr, cx + s * 0.4, cy - s * 0.4);
        cairo_line_to(cr, cx - s * 0.4, cy + s * 0.4);
        cairo_stroke(cr);
    }
}

} // namespace

// Returns false and leaves out unchanged for a name that is not in the table. Callers use this to
// check the color= options in a layout.
bool PaletteColour(const std::string& name, Colour& out)
{
    auto found = Colours().find(name);
    if (found == Colours().end())
        return false;
    out = FromHex(found->second);
    return true;
}

Colour Palette(const std::string& name)
{
    Colour c;
    // Magenta is the fallback for any unknown name.
    return PaletteColour(name, c) ? c : Colour{1, 0, 1};
}

// Returns the table's own string, so the case of the hex digits is kept as written.
std::string PaletteHex(const std::string& name)
{
    auto found = Colours().find(name);
    return found == Colours().end() ? "#FF00FF" : found->second;
}

void FillBackground(cairo_t* cr, Rect r)
{
    SetColour(cr, "window");
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

void DrawPanel(cairo_t* cr, Rect r, const std::string& title)
{
    // Panels have a 6-pixel corner radius. The optional title is drawn as 9px bold muted text in a
    // 12-pixel band, 5 pixels below the top and inset 10 pixels on each side.
    FillStrokeRounded(cr, r, 6, Palette("panel"), Palette("border"));
    if (!title.empty())
        DrawText(cr, {r.x + 10, r.y + 5, r.w - 20, 12}, title, {9, true, Palette("muted"), Align::Left});
}

void DrawDisplayBox(cairo_t* cr, Rect r)
{
    FillStrokeRounded(cr, r, 4, Palette("display"), Palette("border"));
}

void DrawLine(cairo_t* cr, int x0, int y0, int x1, int y1, const Colour& colour)
{
    SetColour(cr, colour);
    cairo_set_line_width(cr, 1);
    // Adding 0.5 to both ends puts the line on pixel centres, so a 1-pixel horizontal or vertical
    // line covers exactly one pixel row or column.
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr);
}

void DrawText(cairo_t* cr, Rect r, const std::string& text, const TextStyle& style)
{
    // Returns before Clip so that no cairo_save is left without a matching restore.
    if (text.empty())
        return;
    Clip(cr, r);
    cairo_select_font_face(
        cr, kFace, CAIRO_FONT_SLANT_NORMAL, style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, style.sizePx);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // Alignment uses the text's advance width. Centred text starts half of the leftover width in
    // from r.x. Right-aligned text ends at the right edge.
    double x = r.x;
    if (style.align == Align::Centre)
        x = r.x + (r.w - extents.x_advance) / 2;
    else if (style.align == Align::Right)
        x = r.x + r.w - extents.x_advance;
    // Centres the font's ascent-plus-descent box vertically in r. For r.h = 20, ascent 9 and
    // descent 3: baseline = r.y + (20 − 12)/2 + 9 = r.y + 13.
    double baseline = r.y + (r.h - (font.ascent + font.descent)) / 2 + font.ascent;
    SetColour(cr, style.colour);
    // The start point is rounded to whole pixels so that glyph positions do not blur.
    cairo_move_to(cr, std::round(x), std::round(baseline));
    cairo_show_text(cr, text.c_str());
    // Balances the cairo_save inside Clip, which removes the clip and restores the previous font
    // and colour.
    cairo_restore(cr);
}

void DrawButton(cairo_t* cr, Rect r, const ButtonLook& look, ButtonState state)
{
    // The six states reduce to three flags. Selected wins over pressed and hover for the colours.
    // Pressed also shifts the icon and label one pixel.
    bool selected = state == ButtonState::Selected || state == ButtonState::SelectedOver
        || state == ButtonState::SelectedDown;
    bool pressed = state == ButtonState::Down || state == ButtonState::SelectedDown;
    bool over = state == ButtonState::Over || state == ButtonState::SelectedOver;
    Colour fill = Palette("button");
    Colour stroke = Palette("buttonborder");
    Colour ink = Palette("text");
    if (selected) {
        fill = Palette(pressed ? "accentdark" : over ? "accentlight" : "accent");
        stroke = Palette("accentdark");
        ink = Palette("white");
    } else if (pressed) {
        fill = Palette("buttondown");
        stroke = Palette("groove");
    } else if (over) {
        fill = Palette("buttonover");
        stroke = Palette("accent");
    }
    // Pads get rounder corners (6) than other buttons (4).
    double radius = look.style == "pad" ? 6 : 4;
    FillStrokeRounded(cr, r, radius, fill, stroke);
    if (!selected && !pressed) {
        // A faint lower edge gives the face a little depth.
        DrawLine(
            cr, r.x + 3, r.y + r.h - 2, r.x + r.w - 4, r.y + r.h - 2, Palette(over ? "accenttint" : "grid"));
    }
    if (!look.icon.empty()) {
        Rect iconRect = r;
        // When the button has both an icon and a label, the icon sits in a square as wide as the
        // button is tall, starting 4 pixels in from the left. Otherwise it is centred on the whole
        // button.
        if (!look.label.empty()) {
            iconRect.w = r.h;
            iconRect.x = r.x + 4;
        }
        DrawIcon(cr, iconRect, look.icon, ink, pressed);
    }
    if (look.style == "pad") {
        // A pad's own label is its number, in the corner; the program centres the sample's name.
        DrawText(cr, {r.x + 6 + (pressed ? 1 : 0), r.y + (pressed ? 1 : 0), 16, r.h}, look.label,
            {8, true, selected ? Palette("accenttint") : Palette("muted"), Align::Left});
        return;
    }
    if (!look.drawLabel || look.label.empty())
        return;
    // The font size is fontPx if it is set; otherwise 12 for "big" and 9 for every other style.
    double size = look.fontPx > 0 ? look.fontPx : look.style == "big" ? 12 : 9;
    Rect textRect = {r.x + (pressed ? 1 : 0), r.y + (pressed ? 1 : 0), r.w, r.h};
    if (!look.icon.empty()) {
        // With an icon, the label's box starts past the icon square and loses 2 more pixels on the
        // right.
        textRect.x += r.h;
        textRect.w -= r.h + 2;
    }
    DrawText(cr, textRect, look.label, {size, true, ink, Align::Centre});
}

void DrawFaderTrack(cairo_t* cr, Rect r, bool centre, bool marks)
{
    // A square rectangle counts as vertical.
    bool vertical = r.h >= r.w;
    int length = vertical ? r.h : r.w;
    int across = vertical ? r.w : r.h;
    // Scale marks every tenth of the travel, the middle one longer when asked.
    for (int i = 0; marks && i <= 10; ++i) {
        // There are 11 marks from 6 pixels after the start to 7 pixels before the end, using
        // integer division. A length of 113 puts them at 6, 16, …, 106.
        int along = 6 + (length - 13) * i / 10;
        bool major = centre && i == 5;
        // Marks grow inward from both long edges. The middle mark reaches almost half way across
        // when centre is set; all others reach a quarter of the way.
        int mark = major ? across / 2 - 1 : across / 4;
        Colour c = Palette(major ? "muted" : "groove");
        if (vertical) {
            DrawLine(cr, r.x + 1, r.y + along, r.x + mark, r.y + along, c);
            DrawLine(cr, r.x + r.w - 1 - mark, r.y + along, r.x + r.w - 2, r.y + along, c);
        } else {
            DrawLine(cr, r.x + along, r.y + 1, r.x + along, r.y + mark, c);
            DrawLine(cr, r.x + along, r.y + r.h - 1 - mark, r.x + along, r.y + r.h - 2, c);
        }
    }
    // The groove is 4 pixels thick, centred across the track and inset 4 pixels from each end,
    // drawn over the inner ends of the marks.
    Rect groove = vertical ? Rect{r.x + r.w / 2 - 2, r.y + 4, 4, r.h - 8}
                           : Rect{r.x + 4, r.y + r.h / 2 - 2, r.w - 8, 4};
    RoundedPath(cr, groove.x, groove.y, groove.w, groove.h, 2);
    SetColour(cr, "groove");
    cairo_fill(cr);
}

void DrawFaderHandle(cairo_t* cr, Rect r, bool vertical, bool hover)
{
    // Fills the whole rectangle with the panel colour first, so the rounded corners of a handle
    // picture in the atlas show the panel and not the white atlas background.
    SetColour(cr, "panel");
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    FillStrokeRounded(
        cr, r, 3, Palette(hover ? "accenttint" : "button"), Palette(hover ? "accent" : "muted"));
    // The 2-pixel grip bar runs across the handle's middle, at right angles to the direction of
    // travel.
    SetColour(cr, hover ? "accentdark" : "accent");
    if (vertical)
        cairo_rectangle(cr, r.x + 3, r.y + r.h / 2 - 1, r.w - 6, 2);
    else
        cairo_rectangle(cr, r.x + r.w / 2 - 1, r.y + 3, 2, r.h - 6);
    cairo_fill(cr);
}

// Assumes a square rectangle: only r.w sets the radii. The panel fill under the rectangle keeps
// each strip frame self-contained.
void DrawKnob(cairo_t* cr, Rect r, double position, KnobArc arc)
{
    SetColour(cr, "panel");
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    double cx = r.x + r.w / 2.0;
    double cy = r.y + r.h / 2.0;
    // The 3-pixel ring is centred 2.5 pixels inside the edge, so its outer edge is 1 pixel in from
    // the rectangle.
    double ring = r.w / 2.0 - 2.5;
    // Maps 0 to 135° (lower left) and 1 to 405° (lower right). Cairo turns clockwise on screen, so
    // the sweep passes over the top. For example, 0.5 gives 270°, straight up.
    auto angleOf = [](double p) { return (135 + 270 * p) * kPi / 180; };
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3);
    SetColour(cr, "groove");
    cairo_arc(cr, cx, cy, ring, angleOf(0), angleOf(1));
    cairo_stroke(cr);
    double from = arc == KnobArc::FromMinimum ? 0 : arc == KnobArc::FromCentre ? 0.5 : 1;
    // Skips the accent arc when the position is within 0.004 of its rest point. This avoids
    // drawing a zero-length arc that would show as a dot with round caps.
    if (std::fabs(position - from) > 0.004) {
        SetColour(cr, "accent");
        // The arc always runs from the smaller to the larger angle, so it fills between the rest
        // point and the position on either side.
        cairo_arc(cr, cx, cy, ring, angleOf(std::min(from, position)), angleOf(std::max(from, position)));
        cairo_stroke(cr);
    }
    // The body's radius leaves a 4-pixel gap inside the ring. The pointer runs from a quarter of
    // the body's radius to 1.5 pixels short of its edge.
    double body = r.w / 2.0 - 6.5;
    cairo_arc(cr, cx, cy, body, 0, 2 * kPi);
    SetColour(cr, "button");
    cairo_fill_preserve(cr);
    SetColour(cr, "buttonborder");
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    double a = angleOf(position);
    cairo_set_line_width(cr, 2);
    SetColour(cr, "text");
    cairo_move_to(cr, cx + std::cos(a) * body * 0.25, cy + std::sin(a) * body * 0.25);
    cairo_line_to(cr, cx + std::cos(a) * (body - 1.5), cy + std::sin(a) * (body - 1.5));
    cairo_stroke(cr);
    // Restores the default cap, since line caps are not reset by the other routines.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

void DrawMeterSlot(cairo_t* cr, Rect r)
{
    SetColour(cr, "grid");
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

void DrawWaveBackground(cairo_t* cr, Rect r)
{
    SetColour(cr, "display");
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    SetColour(cr, "border");
    // The 1-pixel border is inset half a pixel so it stays inside r. The grid line marks the
    // vertical middle.
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    DrawLine(cr, r.x + 1, r.y + r.h / 2, r.x + r.w - 2, r.y + r.h / 2, Palette("grid"));
}

void DrawDropBadge(cairo_t* cr, Rect r, const std::string& label)
{
    FillStrokeRounded(cr, r, 5, Palette("accent"), Palette("accentdark"));
    // The label's font size is 55% of the badge height.
    DrawText(cr, r, label, {r.h * 0.55, true, Palette("white"), Align::Centre});
}

void DrawSearchField(cairo_t* cr, Rect r)
{
    // A radius of half the height makes the field a pill shape. The magnifier circle and handle
    // are placed near the left end.
    FillStrokeRounded(cr, r, r.h / 2.0, Palette("white"), Palette("buttonborder"));
    double cx = r.x + r.h / 2.0 + 2;
    double cy = r.y + r.h / 2.0 - 1;
    SetColour(cr, "muted");
    cairo_set_line_width(cr, 1.5);
    cairo_arc(cr, cx, cy, 4, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_move_to(cr, cx + 3, cy + 3);
    cairo_line_to(cr, cx + 6.5, cy + 6.5);
    cairo_stroke(cr);
}

void DrawListArea(cairo_t* cr, Rect r, bool header)
{
    SetColour(cr, "white");
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    // A header adds a 20-pixel band in the display colour with a border line below it.
    if (header) {
        SetColour(cr, "display");
        cairo_rectangle(cr, r.x, r.y, r.w, 20);
        cairo_fill(cr);
        DrawLine(cr, r.x, r.y + 20, r.x + r.w - 1, r.y + 20, Palette("border"));
    }
    SetColour(cr, "border");
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void DrawBrowserIcons(cairo_t* cr, Rect r, int size)
{
    SetColour(cr, "white");
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    // Lays the icons left to right, one per size-by-size cell, so r must be at least
    // kBrowserIconCount · size wide.
    for (int i = 0; i < kBrowserIconCount; ++i) {
        double x = r.x + i * size;
        double y = r.y;
        double s = size;
        cairo_set_line_width(cr, 1);
        switch (i) {
        case 0: // global view: a globe
            SetColour(cr, "accent");
            cairo_arc(cr, x + s / 2, y + s / 2, s * 0.38, 0, 2 * kPi);
            cairo_stroke(cr);
            cairo_move_to(cr, x + s * 0.12, y + s / 2);
            cairo_line_to(cr, x + s * 0.88, y + s / 2);
            cairo_stroke(cr);
            break;
        case 1: // database: a stack of discs
            SetColour(cr, "accent");
            for (int k = 0; k < 3; ++k) {
                cairo_rectangle(cr, x + 3, y + 3 + k * 4, s - 6, 3);
                cairo_fill(cr);
            }
            break;
        case 2: // playlists: lines
        case 3: // one playlist: lines with a note head
            SetColour(cr, i == 2 ? "accent" : "muted");
            for (int k = 0; k < 3; ++k) {
                cairo_rectangle(cr, x + 3, y + 4 + k * 3.5, s - 8, 1.5);
                cairo_fill(cr);
            }
            cairo_arc(cr, x + s - 4, y + s - 4, 2, 0, 2 * kPi);
            cairo_fill(cr);
            break;
        case 4: // explorer: a monitor
            SetColour(cr, "accent");
            cairo_rectangle(cr, x + 2.5, y + 3.5, s - 5, s - 8);
            cairo_stroke(cr);
            cairo_rectangle(cr, x + s / 2 - 2, y + s - 4, 4, 2);
            cairo_fill(cr);
            break;
        case 5: // drive
            SetColour(cr, "muted");
            cairo_rectangle(cr, x + 2.5, y + 5.5, s - 5, s - 10);
            cairo_stroke(cr);
            cairo_arc(cr, x + s - 5, y + s / 2, 1.2, 0, 2 * kPi);
            cairo_fill(cr);
            break;
        default: // folders: folder, desktop, documents
            // Cells 6, 7 and 8 share the folder shape and differ only in colour.
            SetColour(cr, i == 6 ? "metermid" : i == 7 ? "accentlight" : "muted");
            cairo_rectangle(cr, x + 2, y + 4, s * 0.4, 2);
            cairo_rectangle(cr, x + 2, y + 5, s - 4, s - 9);
            cairo_fill(cr);
            break;
        }
    }
}

} // namespace skingen
